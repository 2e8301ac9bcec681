"""Builds the extension module with CMake: the repository root is the CMake
project, and only its Python extension target is built, in Release, with
the library linked in statically.

ZORVANE_SOURCE_DIR names the repository root when this directory is not
inside it (a source distribution carries the tree in source/); CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs; ZORVANE_WERROR=ON
makes compiler warnings errors (as CI builds it)."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def source_dir():
    """The repository root: ZORVANE_SOURCE_DIR, else the folder above this one
    in a clone, else source/ in a source distribution (scripts/release)."""
    if "ZORVANE_SOURCE_DIR" in os.environ:
        return Path(os.environ["ZORVANE_SOURCE_DIR"]).resolve()
    if (HERE / "source" / "CMakeLists.txt").is_file():
        return HERE / "source"
    return HERE.parent


SOURCE = source_dir()


def project_version():
    """The version in the root CMakeLists.txt's project(), the one source of it."""
    cmake_lists = SOURCE / "CMakeLists.txt"
    if not cmake_lists.is_file():
        sys.exit(f"zorvane: {cmake_lists} not found: build from a clone, or set ZORVANE_SOURCE_DIR")
    match = re.search(r"project\(Zorvane\s+VERSION\s+([0-9.]+)", cmake_lists.read_text())
    if not match:
        sys.exit(f"zorvane: no project version in {cmake_lists}")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZORVANE_PYTHON_MODULE=ON", "-DZORVANE_TESTS=OFF", "-DZORVANE_INSTALL=OFF", "-DZORVANE_SQL=OFF",
            "-DZORVANE_BENCH=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if os.environ.get("ZORVANE_WERROR") == "ON":
            configure.append("-DCMAKE_COMPILE_WARNING_AS_ERROR=ON")
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 2, 6)))
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs], check=True)

        built = [p for p in build.rglob("_zorvane*.so") if p.is_file()]
        if len(built) != 1:
            sys.exit(f"zorvane: expected one built extension module, found {built}")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("zorvane._zorvane", target="zorvane_python")],
    cmdclass={"build_ext": CMakeBuild},
)
