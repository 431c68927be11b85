"""Feed the Zarn virtual camera from Python.

    import numpy as np, zarn
    frame = np.full((720, 1280, 3), (255, 128, 0), np.uint8)  # orange, as RGB
    with zarn.Camera(width=1280, height=720, fps=30) as cam:
        while True:
            cam.send(frame); cam.sleep_until_next_frame()

A thin layer over the producer library's C API (zarn_producer.h) through
ctypes, so that one package serves Linux (libzarn-producer.so) and Windows
(zarn-producer.dll). Frames are numpy arrays of uint8 in the camera's size,
in the shape the format's usual numpy picture has; rows may be spaced (a crop
of a larger picture) as long as each row is packed.
"""

from __future__ import annotations

import ctypes
import enum
import numbers
import os
import sys
import time
from pathlib import Path
from typing import Optional

import numpy as np

__all__ = [
    "Camera",
    "PixelFormat",
    "ZarnError",
    "FrameError",
    "HostNotFoundError",
    "InvalidModeError",
    "NoVirtualCameraError",
    "CameraStartError",
    "ChannelTakenError",
    "HostExitedError",
    "HostTimeoutError",
    "to_nv12",
    "library_path",
    "BACKEND",
]

LIBRARY_VARIABLE = "ZARN_PRODUCER_LIBRARY"

BACKEND = "zarn"
"""The one backend this package publishes cameras through (`Camera.backend`)."""


class PixelFormat(enum.IntEnum):
    """Pixel formats by byte order in memory, with the values of the C API."""

    RGB = 1
    BGR = 2
    RGBA = 3
    BGRA = 4
    GRAY = 5
    I420 = 6
    NV12 = 7
    YUYV = 8
    UYVY = 9


class ZarnError(RuntimeError):
    """A call into the producer library failed; `status` is its zarn_status. A
    RuntimeError, as other virtual-camera packages raise, so that code written
    for them catches ours."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


class FrameError(ZarnError, ValueError):
    """A frame of the wrong shape, type, layout or size for the camera."""


class HostNotFoundError(ZarnError):
    """No zarn-camera-host where the library looked (the message says where)."""


class InvalidModeError(ZarnError, ValueError):
    """A size or frame rate the camera does not run in, a name that cannot be a camera's,
    or a backend other than ours."""


class NoVirtualCameraError(ZarnError):
    """The system cannot publish a virtual camera."""


class CameraStartError(ZarnError):
    """The camera failed to start."""


class ChannelTakenError(ZarnError):
    """Another process (an application or a host) publishes a camera on the channel; the
    message names its PID."""


class HostExitedError(ZarnError):
    """A started host ended (killed, or after a bad packet); `exit_code` says how."""

    def __init__(self, status: int, message: str, exit_code: int = -1) -> None:
        super().__init__(status, message)
        self.exit_code = exit_code


class HostTimeoutError(ZarnError):
    """A started host did not publish the camera in time."""


_ERRORS = {
    -1: ZarnError,
    -2: FrameError,
    -3: HostNotFoundError,
    -4: InvalidModeError,
    -5: NoVirtualCameraError,
    -6: CameraStartError,
    -7: HostExitedError,
    -8: HostTimeoutError,
    -9: ZarnError,
    -10: ChannelTakenError,
}

_LIBRARY_NAME = "zarn-producer.dll" if sys.platform == "win32" else "libzarn-producer.so"


def _candidates() -> list[Path]:
    """Where the library may be, in the order it is looked for: the file the
    variable names, else in the package's lib folder (a wheel: what it needs,
    and the host it can start, lie beside it there), else beside the package (cmake
    --install), else in the build tree this package's source lies in."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        # Named explicitly: that file or nothing.
        return [Path(named)]
    here = Path(__file__).resolve().parent
    preset = "windows" if sys.platform == "win32" else "linux"
    return [here / "lib" / _LIBRARY_NAME, here / _LIBRARY_NAME,
            here.parent.parent / "build" / preset / "host" / _LIBRARY_NAME]


def library_path() -> Path:
    """The producer library this package loads."""
    candidates = _candidates()
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    tried = ", ".join(str(c) for c in candidates)
    raise ZarnError(-3, f"the producer library {_LIBRARY_NAME} was not found; tried {tried} "
                        f"(set {LIBRARY_VARIABLE} to the library file)")


class _CameraOptions(ctypes.Structure):
    """zarn_camera_options."""

    _fields_ = [("struct_size", ctypes.c_size_t), ("use_host", ctypes.c_int)]


def _open_library(path: Path) -> ctypes.CDLL:
    """Loads the library by its real path: the loader looks for what it links
    ($ORIGIN) in the folder of the name it was given, and an install links the
    library into the package from the folder its neighbours lie in."""
    real = path.resolve()
    try:
        return ctypes.CDLL(str(real))
    except OSError as error:
        shown = str(path) if real == path else f"{path} ({real})"
        raise ZarnError(-1, f"the producer library {shown} cannot be loaded: {error}") from None


def _load() -> ctypes.CDLL:
    library = _open_library(library_path())
    camera = ctypes.c_void_p
    size = ctypes.c_size_t
    u32 = ctypes.c_uint32
    signatures = {
        "zarn_camera_open_with_options": (ctypes.c_int, [u32, u32, u32, ctypes.c_char_p,
                                                         ctypes.c_int,
                                                         ctypes.POINTER(_CameraOptions),
                                                         ctypes.POINTER(camera)]),
        "zarn_camera_send": (ctypes.c_int, [camera, ctypes.c_void_p, size, size]),
        "zarn_camera_sleep_until_next_frame": (None, [camera]),
        "zarn_camera_frames_sent": (ctypes.c_uint64, [camera]),
        "zarn_camera_current_fps": (ctypes.c_double, [camera]),
        "zarn_camera_name": (ctypes.c_char_p, [camera]),
        "zarn_camera_host_exit_code": (ctypes.c_int, [camera]),
        "zarn_camera_close": (ctypes.c_int, [camera]),
        "zarn_convert_to_nv12": (ctypes.c_int, [ctypes.c_int, u32, u32, ctypes.c_void_p, size,
                                                size, ctypes.c_void_p]),
        "zarn_last_error": (ctypes.c_char_p, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


_library: Optional[ctypes.CDLL] = None


def _lib() -> ctypes.CDLL:
    global _library
    if _library is None:
        _library = _load()
    return _library


def _raise(status: int, exit_code: int = -1, error: Optional[type] = None) -> None:
    message = _lib().zarn_last_error().decode("utf-8", "replace")
    error = error or _ERRORS.get(status, ZarnError)
    if error is HostExitedError:
        raise HostExitedError(status, message, exit_code)
    raise error(status, message)


def _expected_shape(fmt: PixelFormat, width: int, height: int) -> tuple[int, ...]:
    if fmt in (PixelFormat.RGB, PixelFormat.BGR):
        return (height, width, 3)
    if fmt in (PixelFormat.RGBA, PixelFormat.BGRA):
        return (height, width, 4)
    if fmt in (PixelFormat.YUYV, PixelFormat.UYVY):
        return (height, width, 2)
    if fmt in (PixelFormat.I420, PixelFormat.NV12):
        return (height * 3 // 2, width)
    return (height, width)


def _checked(frame: object, fmt: PixelFormat, width: int, height: int) -> tuple[np.ndarray, int]:
    """The frame as the library takes it and its row stride (0: packed), or
    FrameError saying what was expected."""
    shape = _expected_shape(fmt, width, height)
    wanted = f"a uint8 array of shape {shape} for a {width}x{height} {fmt.name} frame"
    if not isinstance(frame, np.ndarray):
        raise FrameError(-2, f"expected {wanted}, got {type(frame).__name__}")
    # A grey picture may come with its single channel spelt out.
    if fmt == PixelFormat.GRAY and frame.shape == (height, width, 1):
        frame = frame[..., 0]
    if frame.shape != shape:
        raise FrameError(-2, f"expected {wanted}, got shape {frame.shape}")
    if frame.dtype != np.uint8:
        raise FrameError(-2, f"expected {wanted}, got dtype {frame.dtype}")
    if frame.flags["C_CONTIGUOUS"]:
        return frame, 0
    # Rows spaced apart (a crop of a larger picture) go as they are, with
    # their stride, as long as each row is packed; I420's chroma rows are half
    # as long as its numpy rows, so its rows cannot be spaced.
    row = frame.strides[0]
    packed_rows = frame[0].flags["C_CONTIGUOUS"] and row >= frame[0].nbytes
    if not packed_rows or fmt == PixelFormat.I420:
        raise FrameError(-2, f"expected {wanted} whose rows are each packed"
                             f"{' and adjacent' if fmt == PixelFormat.I420 else ''}, got strides "
                             f"{frame.strides} (np.ascontiguousarray makes a packed copy)")
    return frame, row


def _frame_size(frame: np.ndarray, stride: int) -> int:
    """The bytes a frame spans: up to the end of its last row."""
    if stride == 0:
        return frame.nbytes
    return stride * (frame.shape[0] - 1) + frame[0].nbytes


def to_nv12(frame: np.ndarray, fmt: PixelFormat) -> np.ndarray:
    """The NV12 picture (shape (height * 3 // 2, width)) the camera shows for `frame`."""
    fmt = PixelFormat(fmt)
    if not isinstance(frame, np.ndarray) or frame.ndim < 2:
        raise FrameError(-2, f"expected a numpy picture for {fmt.name}")
    rows, width = frame.shape[0], frame.shape[1]
    height = rows * 2 // 3 if fmt in (PixelFormat.I420, PixelFormat.NV12) else rows
    frame, stride = _checked(frame, fmt, width, height)
    nv12 = np.empty((height * 3 // 2, width), dtype=np.uint8)
    status = _lib().zarn_convert_to_nv12(int(fmt), width, height, frame.ctypes.data,
                                         _frame_size(frame, stride), stride, nv12.ctypes.data)
    if status != 0:
        _raise(status)
    return nv12


def _whole(label: str, value: object, allowed: str) -> int:
    """`value` as a whole number (30 and 30.0 alike), or InvalidModeError
    naming the allowed values."""
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        try:
            whole = int(value)
        except (OverflowError, ValueError):  # infinite, not a number
            whole = -1
        if whole == value and 0 <= whole < 2**32:
            return whole
    raise InvalidModeError(-4, f"{label} must be a whole number, {allowed}; not {value!r}")


def _camera_name(name: Optional[str], device: Optional[str]) -> Optional[str]:
    """The name to publish under, from `name` and `device` (one may stand for the
    other), or InvalidModeError when they differ."""
    if device is None:
        return name
    if not isinstance(device, str):
        raise InvalidModeError(-1, f"device names the camera and must be a str, not {device!r}")
    if name is not None and name != device:
        raise InvalidModeError(-1, f"device {device!r} and name {name!r} both name the camera "
                                   "and differ: give one of them")
    return device


def _encoded_name(name: str) -> bytes:
    """`name` as the C API takes it (UTF-8, up to its first NUL), or InvalidModeError."""
    if "\0" in name:
        # The C API would take the name up to the NUL and cut it short.
        raise InvalidModeError(-1, f"camera name {name!r} holds a NUL character, "
                                   "which a camera name cannot contain")
    try:
        return name.encode("utf-8")
    except UnicodeEncodeError as error:
        raise InvalidModeError(-1, f"camera name {name!r} is not text UTF-8 can carry: "
                                   f"{error.reason} at position {error.start}") from None


class Camera:
    """A virtual camera published while this object is open.

    The camera is published from this process: it is visible when the
    constructor returns, each `send` puts the frame straight into it, and
    `close` (or leaving the `with` block, or the end of the process, however
    it ends) removes it. `name` None or "" publishes under the default name;
    `device`, as other virtual-camera packages call it, names the camera too
    (given both, they must agree). `backend` is None or "zarn", the only one.
    With `print_fps`, sending prints the measured frame rate once a second.

    With `host=True` the camera is published by a zarn-camera-host started for
    it instead (the one the package carries, or ZARN_CAMERA_HOST's), and lives
    in that process. That host ends with the thread that made the camera (on
    Linux, even when the process is killed), so make it on a thread that
    lives as long as it; a process forked from this one (multiprocessing)
    does not keep it running.

    Several threads may send on one camera: the library serializes them.
    """

    def __init__(self, width: int, height: int, fps: float, fmt: PixelFormat = PixelFormat.RGB,
                 name: Optional[str] = None, print_fps: bool = False,
                 host: bool = False, device: Optional[str] = None,
                 backend: Optional[str] = None) -> None:
        self._camera = ctypes.c_void_p()
        self._fmt = PixelFormat(fmt)
        # The library checks the ranges and says what they are; only a value
        # it could never be given is refused here.
        self._width = _whole("width", width, "an even number of pixels from 320 to 3840")
        self._height = _whole("height", height, "an even number of pixels from 240 to 2160")
        self._fps = _whole("fps", fps, "frames per second from 1 to 60")
        self._print_fps = bool(print_fps)
        if backend is not None and backend != BACKEND:
            raise InvalidModeError(-1, f"backend {backend!r} is not one this package has: its "
                                       f"only backend is {BACKEND!r} (or None)")
        name = _camera_name(name, device)
        encoded = _encoded_name(name) if name else None
        options = _CameraOptions(ctypes.sizeof(_CameraOptions), int(bool(host)))
        status = _lib().zarn_camera_open_with_options(self._width, self._height, self._fps,
                                                      encoded, int(self._fmt),
                                                      ctypes.byref(options),
                                                      ctypes.byref(self._camera))
        if status != 0:
            self._camera = ctypes.c_void_p()
            # The library's one argument error here is the name (too long, say).
            _raise(status, error=InvalidModeError if status == -1 else None)
        self._printed_at = time.monotonic()

    def send(self, frame: np.ndarray) -> None:
        """Sends one frame; FrameError when it does not fit, HostExitedError when a started
        host died."""
        self._require_open()
        frame, stride = _checked(frame, self._fmt, self._width, self._height)
        status = _lib().zarn_camera_send(self._camera, frame.ctypes.data,
                                         _frame_size(frame, stride), stride)
        if status != 0:
            _raise(status, _lib().zarn_camera_host_exit_code(self._camera))
        if self._print_fps:
            now = time.monotonic()
            if now - self._printed_at >= 1.0:
                self._printed_at = now
                print(f"{self.current_fps:.1f} fps", flush=True)

    def sleep_until_next_frame(self) -> None:
        """Sleeps until the next frame is due, on absolute deadlines from the open."""
        self._require_open()
        _lib().zarn_camera_sleep_until_next_frame(self._camera)

    @property
    def frames_sent(self) -> int:
        return int(_lib().zarn_camera_frames_sent(self._camera)) if self._camera else 0

    @property
    def current_fps(self) -> float:
        """The rate frames were sent at over the last second (the mean period of its sends,
        so a steady 30 fps sender reads 30.0); 0.0 when none was sent in it."""
        return float(_lib().zarn_camera_current_fps(self._camera)) if self._camera else 0.0

    @property
    def name(self) -> str:
        self._require_open()
        return _lib().zarn_camera_name(self._camera).decode("utf-8")

    @property
    def device(self) -> str:
        """The camera's name, as applications list it."""
        return self.name

    @property
    def backend(self) -> str:
        """The backend the camera is published through: always "zarn"."""
        return BACKEND

    @property
    def native_fmt(self) -> PixelFormat:
        """The format the camera delivers: every frame becomes NV12."""
        return PixelFormat.NV12

    @property
    def width(self) -> int:
        return self._width

    @property
    def height(self) -> int:
        return self._height

    @property
    def fps(self) -> int:
        return self._fps

    @property
    def fmt(self) -> PixelFormat:
        return self._fmt

    @property
    def closed(self) -> bool:
        return not self._camera

    def close(self) -> None:
        """Removes the camera (and waits for a started host; HostExitedError if it ended
        badly)."""
        if not self._camera:
            return
        camera, self._camera = self._camera, ctypes.c_void_p()
        status = _lib().zarn_camera_close(camera)
        if status != 0:
            _raise(status)

    def _require_open(self) -> None:
        if not self._camera:
            raise ZarnError(-1, "the camera is closed")

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc_info: object) -> None:
        # An error already on its way out is the one to see.
        if exc_info[0] is None:
            self.close()
        else:
            try:
                self.close()
            except ZarnError:
                pass

    def __del__(self) -> None:
        if getattr(self, "_camera", None):
            _lib().zarn_camera_close(self._camera)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zarn.Camera {self._width}x{self._height}@{self._fps} {self._fmt.name} {state}>"
