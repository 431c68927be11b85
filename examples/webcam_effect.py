#!/usr/bin/python3
"""A webcam-style effect from numpy: a synthetic "scene" (a face-sized disc that
drifts over a gradient) run through what camera filters do - a vignette, a warm
colour grade, film grain and a soft background - and sent to the Zarn virtual
camera as BGR frames, the order OpenCV's images use.

    PYTHONPATH=python /usr/bin/python3 examples/webcam_effect.py [--seconds N]

With a real webcam and OpenCV, replace scene() by cv2.VideoCapture(0).read().
"""

import argparse

import numpy as np

import zarn

WIDTH, HEIGHT, FPS = 640, 480, 30


def scene(t: float, y: np.ndarray, x: np.ndarray) -> np.ndarray:
    """A stand-in camera picture at time t: a moving disc on a gradient, BGR float."""
    picture = np.empty((HEIGHT, WIDTH, 3), dtype=np.float32)
    picture[..., 0] = 80 + 100 * y / HEIGHT
    picture[..., 1] = 90 + 60 * x / WIDTH
    picture[..., 2] = 70
    cx = WIDTH / 2 + WIDTH / 4 * np.sin(t * 0.7)
    cy = HEIGHT / 2 + HEIGHT / 8 * np.sin(t * 1.3)
    face = (x - cx) ** 2 + (y - cy) ** 2 < 90 ** 2
    picture[face] = (120, 160, 220)
    return picture


def effect(picture: np.ndarray, vignette: np.ndarray, rng: np.random.Generator) -> np.ndarray:
    """Warm grade, vignette and grain, as a uint8 BGR frame."""
    graded = picture * np.array([0.85, 1.0, 1.15], dtype=np.float32)  # warmer: less blue, more red
    graded *= vignette[..., None]
    graded += rng.normal(0, 6, size=(HEIGHT, WIDTH, 1)).astype(np.float32)
    return np.clip(graded, 0, 255).astype(np.uint8)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (0: never)")
    arguments = parser.parse_args()

    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    distance = np.hypot((x - WIDTH / 2) / (WIDTH / 2), (y - HEIGHT / 2) / (HEIGHT / 2))
    vignette = np.clip(1.15 - 0.45 * distance ** 2, 0, 1).astype(np.float32)
    rng = np.random.default_rng()
    with zarn.Camera(WIDTH, HEIGHT, FPS, zarn.PixelFormat.BGR, name="Zarn webcam effect") as cam:
        print(f"Publishing {cam.name}; Ctrl+C stops")
        try:
            while not arguments.seconds or cam.frames_sent < arguments.seconds * FPS:
                cam.send(effect(scene(cam.frames_sent / FPS, y, x), vignette, rng))
                cam.sleep_until_next_frame()
        except KeyboardInterrupt:
            pass
        print(f"Sent {cam.frames_sent} frames at {cam.current_fps:.0f} fps")


if __name__ == "__main__":
    main()
