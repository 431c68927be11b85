"""A camera published from Python through the zarn package, showing the frames
zarn-feed writes to standard input (its packets: a 16-byte header, then one
NV12 frame), as an application publishing its own pictures would. On SIGUSR1
the application closes the camera and opens it again 5 s later; the frames
that come in between are read and dropped.

Usage: reopening_producer.py WIDTH HEIGHT FPS NAME
"""

from __future__ import annotations

import signal
import struct
import sys
import time

import numpy as np

import zarn

REOPEN_AFTER = 5.0
HEADER = struct.Struct("<IIQ")  # magic "MRFZ", payload size, timestamp
MAGIC = 0x5A46524D


def read_exactly(stream, size: int) -> bytes:
    data = stream.read(size)
    if len(data) != size:
        raise EOFError
    return data


def main() -> int:
    width, height, fps, name = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    close_requested = False

    def request_close(*_: object) -> None:
        nonlocal close_requested
        close_requested = True

    signal.signal(signal.SIGUSR1, request_close)
    camera: zarn.Camera | None = zarn.Camera(width, height, fps, zarn.PixelFormat.NV12, name)
    closed_at: float | None = None
    stream = sys.stdin.buffer
    try:
        while True:
            magic, size, _ = HEADER.unpack(read_exactly(stream, HEADER.size))
            if magic != MAGIC:
                print(f"not a frame packet: magic {magic:#x}", file=sys.stderr)
                return 1
            frame = np.frombuffer(read_exactly(stream, size), dtype=np.uint8)
            if close_requested:
                close_requested = False
                if camera is not None:
                    camera.close()
                    camera = None
                    closed_at = time.monotonic()
            if closed_at is not None and time.monotonic() - closed_at >= REOPEN_AFTER:
                camera = zarn.Camera(width, height, fps, zarn.PixelFormat.NV12, name)
                closed_at = None
            if camera is not None:
                camera.send(frame.reshape(height * 3 // 2, width))
    except EOFError:
        pass
    finally:
        if camera is not None:
            camera.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
