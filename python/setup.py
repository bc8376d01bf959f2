"""The wheel's build: the project's CMake (Debian's python, no tests, the
release build) and the package as `cmake --install --component python` puts
it, with the module, the driver and the platform library beside it."""
import os
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


class BuildWithCMake(build_py):
    def run(self):
        build = os.path.abspath(os.path.join(HERE, "build", "cmake"))
        stage = os.path.join(build, "stage")
        subprocess.check_call(["cmake", "-S", TOP, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                               "-DTOLVAN_TESTS=OFF", "-DTOLVAN_WERROR=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
                               "-DTOLVAN_PYTHON_DIR:STRING=python"])
        subprocess.check_call(["cmake", "--build", build, "--target", "tolvan16_python", "-j",
                               os.environ.get("TOLVAN16_JOBS", str(min(8, os.cpu_count() or 2)))])
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", build, "--component", "python", "--prefix", stage])
        target = os.path.join(self.build_lib, "tolvan16")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.join(stage, "python", "tolvan16"), target, symlinks=False)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(packages=["tolvan16"], cmdclass={"build_py": BuildWithCMake}, distclass=BinaryDistribution,
      zip_safe=False)
