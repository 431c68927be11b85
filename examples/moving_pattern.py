#!/usr/bin/python3
"""A moving pattern in the Zarn virtual camera: diagonal colour bands that scroll,
drawn with numpy and sent as RGB frames.

    PYTHONPATH=python /usr/bin/python3 examples/moving_pattern.py [--seconds N]
"""

import argparse

import numpy as np

import zarn

WIDTH, HEIGHT, FPS = 1280, 720, 30


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (0: never)")
    arguments = parser.parse_args()

    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    diagonal = (x + y).astype(np.float32)
    frame = np.empty((HEIGHT, WIDTH, 3), dtype=np.uint8)
    with zarn.Camera(width=WIDTH, height=HEIGHT, fps=FPS, fmt=zarn.PixelFormat.RGB,
                     name="Zarn moving pattern") as cam:
        print(f"Publishing {cam.name} ({cam.width}x{cam.height} at {cam.fps} fps); Ctrl+C stops")
        try:
            while not arguments.seconds or cam.frames_sent < arguments.seconds * FPS:
                phase = (diagonal + cam.frames_sent * 8) / 64
                # Three sine waves a third of a turn apart: bands of every hue.
                for channel in range(3):
                    frame[..., channel] = 127.5 + 127.5 * np.sin(phase + channel * 2.094)
                cam.send(frame)
                cam.sleep_until_next_frame()
        except KeyboardInterrupt:
            pass
        print(f"Sent {cam.frames_sent} frames, {cam.current_fps:.0f} in the last second")


if __name__ == "__main__":
    main()
