"""Builds the zarn package with what it needs to publish a camera: the producer
library, the host program it starts and the Media Foundation stand-in the host
links, in zarn/lib, with the project's licence and the notice of each system
library carried (its Debian package's copyright file, in zarn/lib/notices).
They come from a CMake build installed into a staging folder, so that they
find each other through their install RUNPATHs ($ORIGIN/../lib from the host,
$ORIGIN from the libraries) wherever the package lands. The system libraries they link that not every Linux has (libyuv and
what it needs) go beside them, their RUNPATH set to $ORIGIN (patchelf). The wheel is therefore a platform wheel (py3-none-<platform>): ctypes
needs no particular Python, but the files are native code.

The build is the one ZARN_BUILD_DIR names, else build/linux beside this
folder. Nothing is written into the source tree: setuptools builds in a
temporary folder. Built offline with Debian's python3-setuptools and
python3-wheel: `pip install --no-build-isolation` (or scripts/package python).
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import NoReturn

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # only building a wheel needs it
    bdist_wheel = None

SOURCE = Path(__file__).resolve().parent
# Each file the package carries, by where an install puts it; the libraries
# they load (the platform stand-in among them) come along as they need them.
NATIVE = [("lib", "libzarn-producer.so"), ("bin", "zarn-camera-host")]
# Libraries every Linux system has (the C and C++ runtimes): not carried.
EVERYWHERE = ("linux-vdso.so", "ld-linux", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so",
              "libpthread.so", "libdl.so", "librt.so")

scratch = Path(tempfile.mkdtemp(prefix="zarn-python-build-"))
atexit.register(shutil.rmtree, scratch, True)


def build_tree() -> Path:
    return Path(os.environ.get("ZARN_BUILD_DIR") or SOURCE.parent / "build" / "linux").resolve()


def fail(message: str) -> NoReturn:
    sys.stderr.write(f"\nzarn: {message}\n\n")
    raise SystemExit(1)


def set_runpath_to_origin(library: Path) -> None:
    """Has `library` look for its libraries in its own folder."""
    if shutil.which("patchelf") is None:
        fail("patchelf is needed to carry the system libraries (apt-get install patchelf)")
    # A staged file may be a link into the install: change the file itself.
    subprocess.run(["patchelf", "--set-rpath", "$ORIGIN", str(library.resolve())], check=True)


def staged_files() -> list[Path]:
    """The native files, installed from the build into a staging prefix."""
    build = build_tree()
    if not (build / "host" / "libzarn-producer.so").is_file():
        fail(f"the producer library has not been built: {build}/host/libzarn-producer.so is "
             f"missing. Build it first (in {SOURCE.parent}: cmake --preset linux && "
             "cmake --build --preset linux), or set ZARN_BUILD_DIR to the build folder.")
    prefix = scratch / "stage"
    result = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        fail(f"installing the build {build} failed (is all of it built? cmake --build "
             f"--preset linux):\n{result.stdout}")
    files = []
    for folder, name in NATIVE:
        found = sorted(prefix.glob(f"{folder}*/{name}"))
        if not found:
            fail(f"the build {build} installs no {folder}/{name}")
        if folder == "lib":
            # Beside the libraries the wheel carries for it, whatever the
            # install gave it (a system library needs no search path there).
            set_runpath_to_origin(found[0])
        files.append(found[0])
    return files


def project_version() -> str:
    """CMake's project version, which every program and package of the tree carries."""
    text = (SOURCE.parent / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\S+ VERSION (\S+)", text, re.MULTILINE)
    if found is None:
        fail(f"no project version in {SOURCE.parent / 'CMakeLists.txt'}")
    return found.group(1)


def notice_of(library: Path) -> Path:
    """The copyright file of the Debian package `library` comes from."""
    names = {str(library), str(library.resolve())}
    names |= {"/usr" + name for name in names if name.startswith("/lib")}
    for name in sorted(names):
        owner = subprocess.run(["dpkg", "-S", name], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        if owner.returncode == 0:
            package = owner.stdout.split(":")[0]
            notice = Path("/usr/share/doc") / package / "copyright"
            if notice.is_file():
                return notice
    fail(f"no Debian package with a copyright file holds {library}, which the package carries")


def carried_libraries(files: list[Path]) -> list[Path]:
    """The libraries `files` load, directly or not, that are neither theirs nor
    everywhere: copied, with RUNPATH $ORIGIN so that they find each other."""
    ours = {file.name for file in files}
    needed = {}
    for file in files:
        listing = subprocess.run(["ldd", str(file)], stdout=subprocess.PIPE, text=True, check=True)
        for line in listing.stdout.splitlines():
            name, arrow, rest = line.strip().partition(" => ")
            if not arrow or name in ours or name.startswith(EVERYWHERE):
                continue
            if rest.startswith("not found"):
                fail(f"{file.name} needs {name}, which is not installed")
            needed[name] = Path(rest.split(" (")[0])
    copies = []
    notices = scratch / "carried" / "notices"
    notices.mkdir(parents=True, exist_ok=True)
    for name, path in sorted(needed.items()):
        copy = scratch / "carried" / name
        shutil.copyfile(path, copy)
        set_runpath_to_origin(copy)
        copies.append(copy)
        # A system library's licence goes with it, as its package ships it;
        # ours (from the staged install) are under LICENSE.
        if not path.resolve().is_relative_to(scratch.resolve()):
            notice = notice_of(path)
            shutil.copyfile(notice, notices / f"{notice.parent.name}.copyright")
    return copies + sorted(notices.iterdir())


class BuildWithNativeFiles(build_py):
    def run(self) -> None:
        super().run()
        if sys.platform != "linux":
            fail("the package carries the Linux build's native files; build it on Linux")
        target = Path(self.build_lib) / "zarn" / "lib"
        self.mkpath(str(target))
        files = staged_files()
        for file in files + carried_libraries(files) + [SOURCE.parent / "LICENSE"]:
            # copy_file keeps the host's executable bit.
            destination = target / ("notices" if file.parent.name == "notices" else "") / file.name
            self.mkpath(str(destination.parent))
            self.copy_file(str(file), str(destination))


class NativeDistribution(Distribution):
    """Native files inside: built and installed as a platform package."""

    def has_ext_modules(self) -> bool:
        return True


commands = {"build_py": BuildWithNativeFiles}
if bdist_wheel is not None:

    class PlatformWheel(bdist_wheel):
        def get_tag(self) -> tuple[str, str, str]:
            # Any Python 3 loads the files through ctypes: only the platform counts.
            return "py3", "none", super().get_tag()[2]

    commands["bdist_wheel"] = PlatformWheel

setup(
    version=project_version(),
    distclass=NativeDistribution,
    cmdclass=commands,
    options={"build": {"build_base": str(scratch / "build")},
             "egg_info": {"egg_base": str(scratch)}},
)
