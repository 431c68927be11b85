"""Installing the package takes the producer library along when it has been
built in this tree, so that the installed package finds it beside itself."""

from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

BUILD_TREE = Path(__file__).resolve().parent.parent / "build"
LIBRARIES = [("linux", "libzarn-producer.so"), ("windows", "zarn-producer.dll")]


class BuildWithLibrary(build_py):
    def run(self) -> None:
        super().run()
        for preset, name in LIBRARIES:
            library = BUILD_TREE / preset / "host" / name
            if library.is_file():
                self.copy_file(str(library), str(Path(self.build_lib) / "zarn" / name))


setup(cmdclass={"build_py": BuildWithLibrary})
