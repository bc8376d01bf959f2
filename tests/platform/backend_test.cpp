// The checks every backend passes alike (backend_cases.h), on this one; the
// Windows test program runs the same ones under Wine.
#include <gtest/gtest.h>

#include "tests/platform/backend_cases.h"

namespace {

class BackendCase : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BackendCase, Passes) {
    const backend_cases::Case& c = backend_cases::Cases()[GetParam()];
    for (const std::string& failure : backend_cases::Run(c)) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Shared, BackendCase, ::testing::Range<std::size_t>(0, backend_cases::Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                             return std::string(backend_cases::Cases()[p.param].name);
                         });

}  // namespace
