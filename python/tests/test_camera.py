"""The zarn package against the real camera library, publishing from this
process as it does by default (and through the real host where that is what
is tested): numpy frames of every format arrive in the camera byte-exact
after the expected conversion, the pace holds, and every failure is its own
exception saying what was expected or what happened."""

from __future__ import annotations

import os
import re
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


# Every format from this process; one through a started host, which must
# deliver the same.
@pytest.mark.parametrize("fmt, host", [(fmt, False) for fmt in PixelFormat] +
                         [(PixelFormat.RGB, True)],
                         ids=lambda value: value.name if isinstance(value, PixelFormat) else
                         ("host" if value else "in-process"))
def test_frames_arrive_in_the_camera_byte_exact_after_the_conversion(fmt, host, capture):
    assert set(CASES) == set(PixelFormat), "every format has its case"
    frame, luma, chroma = CASES[fmt](np.random.default_rng(int(fmt)))
    expected = zarn.to_nv12(frame, fmt)
    assert np.array_equal(expected[:HEIGHT], luma), f"{fmt.name} luma"
    if fmt in EXACT_CHROMA:
        assert np.array_equal(expected[HEIGHT:], chroma), f"{fmt.name} chroma"
    else:
        assert np.abs(expected[HEIGHT:].astype(np.int32) - chroma).max() <= 1, f"{fmt.name} chroma"

    with zarn.Camera(width=WIDTH, height=HEIGHT, fps=30, fmt=fmt, name=f"Python {fmt.name}",
                     host=host) as cam:
        assert (cam.name, cam.width, cam.height, cam.fps, cam.fmt) == (
            f"Python {fmt.name}", WIDTH, HEIGHT, 30, fmt)
        received = capture(cam, 12, lambda: cam.send(frame))
    real = [f for f in received if not (np.all(f[:HEIGHT] == 0) and np.all(f[HEIGHT:] == 128))]
    assert real, "the camera delivered none of the frames sent"
    for index, picture in enumerate(real):
        assert np.array_equal(picture, expected), f"{fmt.name}: frame {index} differs"


def earliest_deadlines(calls: list[int], returns: list[int], period: float) -> list[float]:
    """The earliest each call's deadline can be under the pacer's own rule:
    frame k + 1 is due a period after frame k, unless the call comes more than
    a period past its deadline, which starts the schedule again at that moment.
    The pacer reads its clock somewhere between the call and the return, so
    where a restart may or may not have happened the earlier deadline is kept.
    The first call must come more than a period after the open, so that it
    surely starts the schedule."""
    low, high = float(calls[0]), float(returns[0])
    earliest = [low]
    for call, back in zip(calls[1:], returns[1:]):
        low, high = low + period, high + period
        if call - high > period:
            low, high = call, back
        elif back - low > period:
            low, high = min(low, call), max(high, back)
        earliest.append(low)
    return earliest


def test_the_camera_keeps_the_pace_and_measures_it(camera_environment):
    """What pacing guarantees, measured against the pacer's own schedule rather
    than a wall-clock budget, so that a busy machine (which makes calls late and
    restarts the schedule) cannot fail it, while an unpaced loop or one that
    rushes out missed frames in a burst does: no frame comes back before its
    deadline, and so no two in less than a period, save after a late one."""
    fps, frames = 30, 60
    period = 1e9 / fps
    frame = np.zeros((HEIGHT, WIDTH, 3), dtype=np.uint8)
    calls, returns, sends = [], [], []
    with zarn.Camera(WIDTH, HEIGHT, fps, PixelFormat.RGB) as cam:
        time.sleep(2 / fps)
        for _ in range(frames):
            sent = time.monotonic_ns()
            cam.send(frame)
            sends.append((sent, time.monotonic_ns()))
            calls.append(time.monotonic_ns())
            cam.sleep_until_next_frame()
            returns.append(time.monotonic_ns())
        asked = time.monotonic_ns()
        rate = cam.current_fps
        answered = time.monotonic_ns()
        assert cam.frames_sent == frames
    # Deadlines are whole nanoseconds: the sum of float periods may be ahead by one.
    slack = 1000
    for index, (back, due) in enumerate(zip(returns, earliest_deadlines(calls, returns, period))):
        assert back >= due - slack, (
            f"frame {index} came back {(due - back) / 1e6:.1f} ms before its deadline")
    # The rate is the intervals between the sends of the second before it was
    # asked for, per second of the time they span, which is under a second:
    # at least one less than their count, and for paced sends, which span
    # about as many periods as they have intervals, about their count. The
    # library's own tests pin the value down on a clock of their own.
    surely = sum(1 for start, _ in sends if start > answered - 1e9)
    perhaps = sum(1 for _, end in sends if end >= asked - 1e9)
    assert surely - 1 <= rate <= perhaps + 1, f"current_fps {rate}, {surely} to {perhaps} sends"


@pytest.mark.parametrize("pacer, calls, returns, early", [
    ("unpaced", [0, 1, 2, 3], [0, 1, 2, 3], True),
    ("sleeping half a period", [0, 51, 102, 153], [50, 101, 152, 203], True),
    ("rushing out missed frames", [0, 100, 450, 451, 452], [0, 100, 450, 451, 452], True),
    # Late calls: at once when less than a period late, else the schedule restarts.
    ("correct", [0, 50, 150, 380, 420, 700, 720], [0, 100, 200, 380, 420, 700, 800], False),
])
def test_the_schedule_check_tells_a_broken_pacer(pacer, calls, returns, early):
    """The check above, on made-up times at a period of 100."""
    earliest = earliest_deadlines(calls, returns, 100.0)
    assert any(back < due for back, due in zip(returns, earliest)) == early, (pacer, earliest)


def test_frames_of_the_wrong_shape_type_or_layout_say_what_was_expected(camera_environment):
    good = np.zeros((HEIGHT, WIDTH, 3), dtype=np.uint8)
    rgb = "a uint8 array of shape (240, 320, 3) for a 320x240 RGB frame"
    cases = [
        (np.zeros((HEIGHT, WIDTH, 4), dtype=np.uint8), "got shape (240, 320, 4)"),
        (np.zeros((720, 1280, 3), dtype=np.uint8), "got shape (720, 1280, 3)"),
        (np.zeros((HEIGHT, WIDTH, 3), dtype=np.float32), "got dtype float32"),
        (np.zeros((HEIGHT, WIDTH * 2, 3), dtype=np.uint8)[:, ::2],
         "whose rows are each packed, got strides (1920, 6, 1) (np.ascontiguousarray"),
        (good[::-1], "got strides (-960, 3, 1)"),
        (good.tobytes(), "got bytes"),
    ]
    with zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.RGB) as cam:
        for frame, reason in cases:
            with pytest.raises(zarn.FrameError) as error:
                cam.send(frame)
            assert f"expected {rgb}" in str(error.value)
            assert reason in str(error.value)
        assert cam.frames_sent == 0
        cam.send(good)
        assert cam.frames_sent == 1
    padded_i420 = np.zeros((HEIGHT * 3 // 2, WIDTH + 8), dtype=np.uint8)[:, :WIDTH]
    with pytest.raises(zarn.FrameError) as error:
        zarn.to_nv12(padded_i420, PixelFormat.I420)
    assert "whose rows are each packed and adjacent, got strides (328, 1)" in str(error.value)


@pytest.mark.parametrize("fmt", [f for f in PixelFormat if f != PixelFormat.I420],
                         ids=lambda f: f.name)
def test_a_crop_of_a_larger_picture_is_sent_as_it_lies(fmt, camera_environment):
    # Bottom right, so that its last row ends where the larger picture does.
    frame, _, _ = CASES[fmt](np.random.default_rng(int(fmt)))
    rows, columns = frame.shape[:2]
    larger = np.full((rows + 6, columns + 10) + frame.shape[2:], 0xEE, dtype=np.uint8)
    crop = larger[6:, 10:]
    crop[...] = frame
    assert not crop.flags["C_CONTIGUOUS"] and crop.base is larger
    assert np.array_equal(zarn.to_nv12(crop, fmt), zarn.to_nv12(frame, fmt)), fmt.name
    with zarn.Camera(WIDTH, HEIGHT, 30, fmt) as cam:
        cam.send(crop)
        assert cam.frames_sent == 1


def test_the_mode_takes_whole_numbers_and_the_name_defaults(camera_environment):
    for fps in (30.0, np.float64(30), np.int64(30)):
        with zarn.Camera(WIDTH, HEIGHT, fps, name="") as cam:
            assert cam.fps == 30 and type(cam.fps) is int
            assert cam.name == cam.device == "Tavlo Virtual Camera"
            assert cam.native_fmt is PixelFormat.NV12
            for attribute in ("device", "native_fmt"):
                with pytest.raises(AttributeError):
                    setattr(cam, attribute, None)
    refused = [("fps", 29.97, "fps must be a whole number, frames per second from 1 to 60; "
                              "not 29.97"),
               ("fps", "30", "not '30'"),
               ("fps", True, "not True"),
               ("width", 320.5, "width must be a whole number, an even number of pixels from "
                                "320 to 3840; not 320.5")]
    for label, value, message in refused:
        mode = dict(dict(width=WIDTH, height=HEIGHT, fps=30), **{label: value})
        with pytest.raises(zarn.InvalidModeError) as error:
            zarn.Camera(**mode)
        assert message in str(error.value)


def test_print_fps_prints_the_measured_rate_once_a_second(camera_environment, capsys):
    frame = np.zeros((HEIGHT, WIDTH, 3), dtype=np.uint8)
    printed = ""
    opened = time.monotonic()
    with zarn.Camera(WIDTH, HEIGHT, 30, print_fps=True) as cam:
        while printed.count("\n") < 2 and time.monotonic() - opened < 60:
            cam.send(frame)
            cam.sleep_until_next_frame()
            printed += capsys.readouterr().out
        elapsed = time.monotonic() - opened
    lines = printed.splitlines()
    assert len(lines) == 2, printed
    assert all(re.fullmatch(r"\d+\.\d fps", line) for line in lines), lines
    assert elapsed >= 2, "printed more often than once a second"
    with zarn.Camera(WIDTH, HEIGHT, 30) as cam:
        cam.send(frame)
    assert capsys.readouterr().out == ""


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
    cam = zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.GRAY, host=True)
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


# With a host too: the mode is checked before any host starts.
@pytest.mark.parametrize("host", [False, True])
@pytest.mark.parametrize("mode", [(321, 240, 30), (320, 240, 0), (3842, 2160, 30), (320, 240, 61)])
def test_an_invalid_mode_is_refused_before_anything_is_published(camera_environment, mode, host):
    with pytest.raises(zarn.InvalidModeError) as error:
        zarn.Camera(*mode, fmt=PixelFormat.RGB, host=host)
    assert str(error.value) == (
        f"the mode {mode[0]}x{mode[1]} at {mode[2]} fps is not one the camera runs in: width and "
        "height even and within 320x240 to 3840x2160, 1 to 60 frames per second")


def test_a_name_with_a_nul_is_refused_before_any_host_starts(camera_environment):
    listing = [os.environ["ZARN_CAPTURE_PATH"], "--list"]
    with pytest.raises(zarn.InvalidModeError, match="NUL") as error:
        zarn.Camera(320, 240, 30, name="Desk\0cam")
    assert "'Desk\\x00cam'" in str(error.value)
    assert "Desk" not in subprocess.run(listing, capture_output=True, text=True).stdout


def listed_names() -> str:
    return subprocess.run([os.environ["ZARN_CAPTURE_PATH"], "--list"], capture_output=True,
                          text=True, timeout=30).stdout


@pytest.mark.parametrize("name, reason", [
    ("n" * 70000, "the camera name is 70000 bytes long: at most 1024 bytes of UTF-8"),
    ("\u00e9" * 513, "the camera name is 1026 bytes long"),
    ("Desk \udc80cam", "camera name 'Desk \\udc80cam' is not text UTF-8 can carry: "
                       "surrogates not allowed at position 5"),
], ids=["70,000 bytes", "1,026 bytes", "a lone surrogate"])
def test_a_name_that_cannot_be_a_cameras_is_the_packages_own_error(camera_environment, name,
                                                                    reason):
    with pytest.raises(zarn.InvalidModeError) as error:
        zarn.Camera(WIDTH, HEIGHT, 30, name=name)
    assert reason in str(error.value)
    assert error.value.status == -1
    assert "Desk" not in listed_names()


def test_arguments_other_packages_take_name_the_camera_or_our_backend(camera_environment):
    # As ported code passes them: explicitly None.
    with zarn.Camera(width=WIDTH, height=HEIGHT, fps=30, device=None, backend=None) as cam:
        assert (cam.device, cam.backend) == ("Tavlo Virtual Camera", "zarn")
    for arguments in (dict(device="Desk cam"), dict(device="Desk cam", name="Desk cam"),
                      dict(device="Desk cam", backend="zarn")):
        with zarn.Camera(WIDTH, HEIGHT, 30, **arguments) as cam:
            assert cam.name == cam.device == "Desk cam", arguments
            assert "Desk cam" in listed_names()
    refused = [
        (dict(device="Desk cam", name="Hall cam"),
         "device 'Desk cam' and name 'Hall cam' both name the camera and differ"),
        (dict(device=0), "device names the camera and must be a str, not 0"),
        (dict(backend="v4l2loopback"),
         "backend 'v4l2loopback' is not one this package has: its only backend is 'zarn'"),
    ]
    for arguments, reason in refused:
        with pytest.raises(zarn.InvalidModeError) as error:
            zarn.Camera(WIDTH, HEIGHT, 30, **arguments)
        assert reason in str(error.value), arguments
    assert "Hall cam" not in listed_names()


def test_every_error_of_the_package_is_a_runtime_error(camera_environment):
    for name in zarn.__all__:
        value = getattr(zarn, name)
        if isinstance(value, type) and issubclass(value, Exception):
            assert issubclass(value, zarn.ZarnError) and issubclass(value, RuntimeError), name
    # Caught as ported code catches them, keeping what they carry.
    with zarn.Camera(WIDTH, HEIGHT, 30, name="First"):
        try:
            zarn.Camera(WIDTH, HEIGHT, 30, name="Second")
        except RuntimeError as error:
            assert isinstance(error, zarn.ChannelTakenError)
            assert error.status == -10
            assert str(error).startswith("another producer in this process is publishing")
        else:
            pytest.fail("a second camera was not refused")
    for raising in (lambda: zarn.Camera(321, HEIGHT, 30),
                    lambda: zarn.to_nv12(np.zeros((4, 4), np.float32), PixelFormat.GRAY)):
        with pytest.raises(RuntimeError):
            raising()
        with pytest.raises(ValueError):
            raising()


def test_without_a_host_the_camera_is_published_and_only_a_started_host_is_missed(
        camera_environment, tmp_path):
    # A fresh interpreter with the library (and the platform library it
    # links) copied away from the host and nothing on PATH: it is loaded
    # through ZARN_PRODUCER_LIBRARY.
    source = zarn.library_path().resolve().parent
    library = tmp_path / "lib" / zarn.library_path().name
    library.parent.mkdir()
    for name in (library.name, "libzarn-mf.so.1"):
        (library.parent / name).write_bytes((source / name).read_bytes())
    environment = dict(os.environ, ZARN_PRODUCER_LIBRARY=str(library), PATH=str(tmp_path / "bin"))
    environment.pop("ZARN_CAMERA_HOST")
    script = ("import subprocess, sys, numpy, zarn\n"
              "with zarn.Camera(320, 240, 30, name='Hostless') as cam:\n"
              "    cam.send(numpy.zeros((240, 320, 3), numpy.uint8))\n"
              "    print(subprocess.run([sys.argv[1], '--list'], capture_output=True,\n"
              "                         text=True).stdout.strip())\n"
              "try:\n"
              "    zarn.Camera(320, 240, 30, host=True)\n"
              "except zarn.HostNotFoundError as error:\n"
              "    print(error)\n")
    result = subprocess.run([sys.executable, "-c", script, os.environ["ZARN_CAPTURE_PATH"]],
                            env=environment, capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    listing, missing = result.stdout.strip().rsplit("\n", 1)
    assert "Hostless" in listing
    assert missing == (
        "zarn-camera-host was not found: ZARN_CAMERA_HOST is not set, it is not beside the "
        f"producer library ({library.parent}) and not on PATH ({tmp_path / 'bin'})")


def test_a_host_named_by_the_variable_must_be_a_program(camera_environment, monkeypatch, tmp_path):
    monkeypatch.setenv("ZARN_CAMERA_HOST", str(tmp_path / "nowhere"))
    with pytest.raises(zarn.HostNotFoundError) as error:
        zarn.Camera(WIDTH, HEIGHT, 30, host=True)
    assert str(error.value) == f'ZARN_CAMERA_HOST names "{tmp_path / "nowhere"}", which is not a program'
