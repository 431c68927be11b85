"""Fixtures for the zarn package's tests: a private camera environment (runtime
folder and registry roots, the camera library registered there), the programs
CTest names, and zarn-capture reading frames back as the camera service would.

Run by CTest (scripts/test) with Debian's /usr/bin/python3, which sees
python3-numpy and python3-pytest; the paths come from the environment CTest
sets (see python/CMakeLists.txt).
"""

from __future__ import annotations

import os
import subprocess
import threading
from pathlib import Path
from typing import Callable

import numpy as np
import pytest


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through CTest (scripts/test)")
    return path


@pytest.fixture
def camera_environment(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A runtime folder and registry of our own, with the camera library registered."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    monkeypatch.setenv("ZARN_REGISTRY_USER_ROOT", str(tmp_path / "user"))
    monkeypatch.setenv("ZARN_REGISTRY_MACHINE_ROOT", str(tmp_path / "machine"))
    monkeypatch.setenv("ZARN_CAMERA_HOST", program("ZARN_HOST_PATH"))
    registered = subprocess.run([program("ZARN_REGSVR_PATH"), program("ZARN_CAMERA_LIBRARY_PATH")],
                                capture_output=True, text=True, timeout=30)
    assert registered.returncode == 0, registered.stderr
    return tmp_path


def read_y4m(path: Path, width: int, height: int) -> list[np.ndarray]:
    """The frames of a 4:2:0 Y4M clip, each as NV12 (shape (height * 3 // 2, width))."""
    data = path.read_bytes()
    header_end = data.index(b"\n") + 1
    assert data.startswith(f"YUV4MPEG2 W{width} H{height} ".encode()), data[:header_end]
    frames = []
    size = width * height * 3 // 2
    at = header_end
    while at < len(data):
        assert data[at:at + 6] == b"FRAME\n", f"frame marker at {at}"
        at += 6
        planes = np.frombuffer(data[at:at + size], dtype=np.uint8)
        at += size
        luma = planes[:width * height].reshape(height, width)
        quarter = width * height // 4
        u = planes[width * height:width * height + quarter].reshape(height // 2, width // 2)
        v = planes[width * height + quarter:].reshape(height // 2, width // 2)
        chroma = np.empty((height // 2, width), dtype=np.uint8)
        chroma[:, 0::2] = u
        chroma[:, 1::2] = v
        frames.append(np.vstack([luma, chroma]))
    return frames


@pytest.fixture
def capture(camera_environment: Path) -> Callable[..., list[np.ndarray]]:
    """capture(camera, frames, send_frame): what zarn-capture receives from the
    camera while `send_frame()` is called at the camera's rate."""

    def run(camera, count: int, send_frame: Callable[[], None]) -> list[np.ndarray]:
        clip = camera_environment / f"capture-{camera.frames_sent}.y4m"
        process = subprocess.Popen(
            [program("ZARN_CAPTURE_PATH"), "--camera", camera.name, "--frames", str(count),
             "--y4m", str(clip)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        stop = threading.Event()

        def feed() -> None:
            while not stop.is_set():
                send_frame()
                camera.sleep_until_next_frame()

        sender = threading.Thread(target=feed)
        sender.start()
        try:
            _, error = process.communicate(timeout=60)
        finally:
            stop.set()
            sender.join()
        assert process.returncode == 0, error.decode()
        return read_y4m(clip, camera.width, camera.height)

    return run
