"""The zarn package against the real host and camera library: numpy frames of
every format arrive in the camera byte-exact after the expected conversion,
the pace holds, and every failure is its own exception saying what was
expected or what happened."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import zarn
from zarn import PixelFormat

WIDTH, HEIGHT = 320, 240


def blocks(rng: np.random.Generator, channels: int) -> np.ndarray:
    """A random picture made of 2x2 blocks of one colour, so that each block's
    chroma is the colour's own, not an average of neighbours."""
    small = rng.integers(0, 256, size=(HEIGHT // 2, WIDTH // 2, channels), dtype=np.uint8)
    return np.ascontiguousarray(small.repeat(2, axis=0).repeat(2, axis=1))


def bt601_luma(r: np.ndarray, g: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Full-range RGB to limited-range luma, as libyuv computes it."""
    r, g, b = (x.astype(np.int32) for x in (r, g, b))
    return ((66 * r + 129 * g + 25 * b + 0x1080) >> 8).astype(np.uint8)


def bt601_chroma(r: np.ndarray, g: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Full-range RGB to limited-range U,V interleaved, to within rounding."""
    r, g, b = (x.astype(np.int32) for x in (r, g, b))
    u = (112 * b - 74 * g - 38 * r + 0x8080) >> 8
    v = (112 * r - 94 * g - 18 * b + 0x8080) >> 8
    chroma = np.empty((r.shape[0], r.shape[1] * 2), dtype=np.int32)
    chroma[:, 0::2], chroma[:, 1::2] = u, v
    return chroma


def rgb_case(order: str):
    def make(rng: np.random.Generator):
        frame = blocks(rng, len(order))
        channel = {c: frame[..., i] for i, c in enumerate(order)}
        r, g, b = channel["R"], channel["G"], channel["B"]
        luma = bt601_luma(r, g, b)
        chroma = bt601_chroma(r[::2, ::2], g[::2, ::2], b[::2, ::2])
        return frame, luma, chroma
    return make


def yuv_frame(rng: np.random.Generator):
    """Random luma and 4:2:0 chroma, and the NV12 picture they make."""
    luma = rng.integers(0, 256, size=(HEIGHT, WIDTH), dtype=np.uint8)
    u = rng.integers(0, 256, size=(HEIGHT // 2, WIDTH // 2), dtype=np.uint8)
    v = rng.integers(0, 256, size=(HEIGHT // 2, WIDTH // 2), dtype=np.uint8)
    chroma = np.empty((HEIGHT // 2, WIDTH), dtype=np.uint8)
    chroma[:, 0::2], chroma[:, 1::2] = u, v
    return luma, u, v, chroma


def i420_case(rng):
    luma, u, v, chroma = yuv_frame(rng)
    frame = np.concatenate([luma.ravel(), u.ravel(), v.ravel()]).reshape(HEIGHT * 3 // 2, WIDTH)
    return frame, luma, chroma


def nv12_case(rng):
    luma, _, _, chroma = yuv_frame(rng)
    return np.vstack([luma, chroma]), luma, chroma


def packed_yuv_case(order: str):
    def make(rng):
        luma, u, v, chroma = yuv_frame(rng)
        # 4:2:2 with the same chroma on both rows of a pair: 4:2:0 takes it as is.
        u2, v2 = u.repeat(2, axis=0), v.repeat(2, axis=0)
        frame = np.empty((HEIGHT, WIDTH, 2), dtype=np.uint8)
        frame[..., 0 if order == "YUYV" else 1] = luma
        chroma_bytes = frame[..., 1 if order == "YUYV" else 0]
        chroma_bytes[:, 0::2], chroma_bytes[:, 1::2] = u2, v2
        return frame, luma, chroma
    return make


def gray_case(rng):
    frame = rng.integers(0, 256, size=(HEIGHT, WIDTH), dtype=np.uint8)
    luma = bt601_luma(frame, frame, frame)
    return frame, luma, np.full((HEIGHT // 2, WIDTH), 128, dtype=np.uint8)


# Each format: a picture, the luma it must become exactly, and its chroma
# (exact for the YUV formats, to within one step for RGB).
CASES = {
    PixelFormat.RGB: rgb_case("RGB"),
    PixelFormat.BGR: rgb_case("BGR"),
    PixelFormat.RGBA: rgb_case("RGBA"),
    PixelFormat.BGRA: rgb_case("BGRA"),
    PixelFormat.GRAY: gray_case,
    PixelFormat.I420: i420_case,
    PixelFormat.NV12: nv12_case,
    PixelFormat.YUYV: packed_yuv_case("YUYV"),
    PixelFormat.UYVY: packed_yuv_case("UYVY"),
}
EXACT_CHROMA = {PixelFormat.GRAY, PixelFormat.I420, PixelFormat.NV12, PixelFormat.YUYV,
                PixelFormat.UYVY}


@pytest.mark.parametrize("fmt", list(PixelFormat), ids=lambda f: f.name)
def test_frames_arrive_in_the_camera_byte_exact_after_the_conversion(fmt, capture):
    assert set(CASES) == set(PixelFormat), "every format has its case"
    frame, luma, chroma = CASES[fmt](np.random.default_rng(int(fmt)))
    expected = zarn.to_nv12(frame, fmt)
    assert np.array_equal(expected[:HEIGHT], luma), f"{fmt.name} luma"
    if fmt in EXACT_CHROMA:
        assert np.array_equal(expected[HEIGHT:], chroma), f"{fmt.name} chroma"
    else:
        assert np.abs(expected[HEIGHT:].astype(np.int32) - chroma).max() <= 1, f"{fmt.name} chroma"

    with zarn.Camera(width=WIDTH, height=HEIGHT, fps=30, fmt=fmt, name=f"Python {fmt.name}") as cam:
        assert (cam.name, cam.width, cam.height, cam.fps, cam.fmt) == (
            f"Python {fmt.name}", WIDTH, HEIGHT, 30, fmt)
        received = capture(cam, 12, lambda: cam.send(frame))
    real = [f for f in received if not (np.all(f[:HEIGHT] == 0) and np.all(f[HEIGHT:] == 128))]
    assert real, "the camera delivered none of the frames sent"
    for index, picture in enumerate(real):
        assert np.array_equal(picture, expected), f"{fmt.name}: frame {index} differs"


def test_the_camera_keeps_the_pace_and_measures_it(camera_environment):
    fps, seconds = 30, 3
    frame = np.zeros((HEIGHT, WIDTH, 3), dtype=np.uint8)
    with zarn.Camera(WIDTH, HEIGHT, fps, PixelFormat.RGB) as cam:
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            cam.send(frame)
            cam.sleep_until_next_frame()
        elapsed = time.monotonic() - start
        sent = cam.frames_sent
        rate = cam.current_fps
    # A few frames of slack for a busy machine; a drifting or unpaced loop
    # is off by far more (an unpaced one sends thousands).
    assert abs(sent - elapsed * fps) <= 6, f"{sent} frames in {elapsed:.2f} s at {fps} fps"
    assert abs(rate - fps) <= 3, f"current_fps {rate}"


def test_frames_of_the_wrong_shape_type_or_layout_say_what_was_expected(camera_environment):
    good = np.zeros((HEIGHT, WIDTH, 3), dtype=np.uint8)
    cases = [
        (np.zeros((HEIGHT, WIDTH, 4), dtype=np.uint8), "got shape (240, 320, 4)"),
        (np.zeros((720, 1280, 3), dtype=np.uint8), "got shape (720, 1280, 3)"),
        (np.zeros((HEIGHT, WIDTH, 3), dtype=np.float32), "got dtype float32"),
        (np.zeros((HEIGHT, WIDTH * 2, 3), dtype=np.uint8)[:, ::2], "non-contiguous"),
        (good.tobytes(), "got bytes"),
    ]
    with zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.RGB) as cam:
        for frame, reason in cases:
            with pytest.raises(zarn.FrameError) as error:
                cam.send(frame)
            message = str(error.value)
            assert "expected a C-contiguous uint8 array of shape (240, 320, 3)" in message
            assert reason in message
        assert cam.frames_sent == 0
        cam.send(good)
        assert cam.frames_sent == 1


def host_pid() -> int:
    """Our child process running the host."""
    for entry in Path("/proc").iterdir():
        try:
            fields = (entry / "stat").read_text().split()
        except (OSError, ValueError):
            continue
        if fields[1] == "(zarn-camera-hos)" and int(fields[3]) == os.getpid():
            return int(fields[0])
    pytest.fail("no host child found")


def test_a_dead_host_turns_the_next_send_into_an_exception(camera_environment):
    frame = np.zeros((HEIGHT, WIDTH), dtype=np.uint8)
    cam = zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.GRAY)
    cam.send(frame)
    os.kill(host_pid(), signal.SIGKILL)
    with pytest.raises(zarn.HostExitedError) as error:
        for _ in range(200):  # the pipe may take a frame or two before the kill lands
            cam.send(frame)
            time.sleep(0.01)
    assert error.value.exit_code == 128 + signal.SIGKILL
    assert "the camera host was killed by signal 9" in str(error.value)
    with pytest.raises(zarn.HostExitedError):
        cam.close()
    assert cam.closed


def test_the_context_manager_removes_the_camera(camera_environment):
    listing = [os.environ["ZARN_CAPTURE_PATH"], "--list"]
    with zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.RGB, name="Short lived") as cam:
        assert "Short lived" in subprocess.run(listing, capture_output=True, text=True).stdout
    assert cam.closed
    assert "Short lived" not in subprocess.run(listing, capture_output=True, text=True).stdout


@pytest.mark.parametrize("mode", [(321, 240, 30), (320, 240, 0), (3842, 2160, 30), (320, 240, 61)])
def test_an_invalid_mode_is_refused_by_the_host(camera_environment, mode):
    with pytest.raises(zarn.InvalidModeError) as error:
        zarn.Camera(*mode, fmt=PixelFormat.RGB)
    assert "Invalid Tavlo camera mode" in str(error.value)
    assert "exited with code 1" in str(error.value)


def test_a_name_with_a_nul_is_refused_before_any_host_starts(camera_environment):
    listing = [os.environ["ZARN_CAPTURE_PATH"], "--list"]
    with pytest.raises(zarn.InvalidModeError, match="NUL") as error:
        zarn.Camera(320, 240, 30, name="Desk\0cam")
    assert "'Desk\\x00cam'" in str(error.value)
    assert "Desk" not in subprocess.run(listing, capture_output=True, text=True).stdout


def test_a_missing_host_is_an_error_naming_where_it_was_looked_for(camera_environment, tmp_path):
    # A fresh interpreter with the library copied away from the host and
    # nothing on PATH: it is loaded through ZARN_PRODUCER_LIBRARY.
    library = tmp_path / "lib" / Path(zarn.library_path()).name
    library.parent.mkdir()
    library.write_bytes(zarn.library_path().read_bytes())
    environment = dict(os.environ, ZARN_PRODUCER_LIBRARY=str(library), PATH=str(tmp_path / "bin"))
    environment.pop("ZARN_CAMERA_HOST")
    script = ("import zarn\n"
              "try:\n"
              "    zarn.Camera(320, 240, 30)\n"
              "except zarn.HostNotFoundError as error:\n"
              "    print(error)\n")
    result = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True,
                            text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        "zarn-camera-host was not found: ZARN_CAMERA_HOST is not set, it is not beside the "
        f"producer library ({library.parent}) and not on PATH ({tmp_path / 'bin'})")


def test_a_host_named_by_the_variable_must_be_a_program(camera_environment, monkeypatch, tmp_path):
    monkeypatch.setenv("ZARN_CAMERA_HOST", str(tmp_path / "nowhere"))
    with pytest.raises(zarn.HostNotFoundError) as error:
        zarn.Camera(WIDTH, HEIGHT, 30)
    assert str(error.value) == f'ZARN_CAMERA_HOST names "{tmp_path / "nowhere"}", which is not a program'
