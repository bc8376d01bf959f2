// usage.h - mistakes on the command line, said in the user's words.
//
// CLI11 finds the mistakes but says them in its own terms ("files is
// required", "--jobs: Value 0 not in range 0.000000 to 1797693134862...",
// "The following argument was not expected: --bogus"), on two lines.
// usage_message() says each as one line that names what the user typed
// and what the tool expects there:
//
//   write has no option --bogus (tolvan16 help write lists them)
//   write has no option --forse; did you mean --force? (tolvan16 help ...)
//   no command wirte; did you mean write?
//   decode: missing OUT (usage: tolvan16 decode [OPTIONS] FILE.pcx OUT)
//   -j 0: expects a number above 0
//   --dither fancy: expects default, fs, ordered or none
//
// main() prints it after "tolvan16: " and exits with status 2.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace tv {

// The line for e, which app.parse(args) threw (args without the program's
// name).
std::string usage_message(const CLI::App& app, const CLI::ParseError& e,
                          const std::vector<std::string>& args);

// The one of names that word is most likely a slip for (at most two
// letters added, dropped, changed or swapped, and fewer than half of
// word's), or "" when none is that close.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& names);

// "a, b or c".
std::string either(const std::vector<std::string>& words);

}  // namespace tv
