"""Builds the qv2 package's extension module with the project's CMake build (the library linked
in statically) for the interpreter that runs this, and takes the package's Python files from
python/qv2. The version is the CMake project's, so the package, qv2.__version__ and the library
agree. Called by pip or `python3 -m build` through pyproject.toml."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """The one extension, qv2._core, is the CMake target qv2_python."""

    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("QV2_JOBS") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DQV2_BUILD_TESTS=OFF", "-DQV2_BUILD_BENCH=OFF", "-DQV2_BUILD_TOOLS=OFF",
                        "-DQV2_BUILD_EXAMPLES=OFF", "-DQV2_BUILD_PYTHON=ON",
                        f"-DQV2_PYTHON_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "qv2_python", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "qv2").glob("_core*"))
        built = [path for path in built if path.suffix in (".so", ".pyd")]
        if not built:
            sys.exit("the extension module was not built: see CMake's message on the Python "
                     "package (it needs pybind11, the Python headers and numpy)")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["qv2"],
    package_dir={"qv2": "python/qv2"},
    package_data={"qv2": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("qv2._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/, where a CMake build tree of the project may live.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
