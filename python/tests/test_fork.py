"""A camera against processes forked from its application (as
multiprocessing's 'fork' makes them): such a fork neither keeps the camera
published once the application closed it or is gone, nor, for a camera
published through a started host, holds the host's input open or keeps the
host alive."""

from __future__ import annotations

import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest

import zarn
from zarn import PixelFormat

WIDTH, HEIGHT = 320, 240
WORKER_SLEEP = 120  # far beyond any bound below


def host_children(parent: int) -> list[int]:
    """The running (not zombie) hosts whose parent is `parent`."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            fields = (entry / "stat").read_text().split()
        except (OSError, ValueError):
            continue
        if fields[1] == "(zarn-camera-hos)" and int(fields[3]) == parent and fields[2] != "Z":
            found.append(int(fields[0]))
    return found


def running(pid: int) -> bool:
    try:
        return (Path("/proc") / str(pid) / "stat").read_text().split()[2] != "Z"
    except (OSError, IndexError):
        return False


def listed(name: str) -> bool:
    listing = subprocess.run([os.environ["ZARN_CAPTURE_PATH"], "--list"], capture_output=True,
                             text=True, timeout=30)
    return name in listing.stdout


@pytest.mark.parametrize("host", [False, True], ids=["in-process", "host"])
def test_close_removes_the_camera_while_a_forked_worker_lives(camera_environment, host):
    cam = zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.GRAY, name="Forked worker", host=host)
    hosts = host_children(os.getpid())
    assert len(hosts) == (1 if host else 0)
    worker = multiprocessing.get_context("fork").Process(target=time.sleep, args=(WORKER_SLEEP,))
    worker.start()
    try:
        started = time.monotonic()
        cam.close()
        took = time.monotonic() - started
        assert worker.is_alive()
        assert took < WORKER_SLEEP / 2, f"close waited {took:.1f} s for the worker"
        assert not any(running(pid) for pid in hosts)
        assert not listed("Forked worker")
    finally:
        worker.kill()
        worker.join()


APPLICATION = textwrap.dedent("""
    import multiprocessing, os, sys, time
    import zarn
    cam = zarn.Camera(320, 240, 30, zarn.PixelFormat.GRAY, name="Orphaned", host={host})
    worker = multiprocessing.get_context("fork").Process(target=time.sleep, args=({sleep},))
    worker.start()
    print(worker.pid, flush=True)
    time.sleep({sleep})
""")


@pytest.mark.parametrize("host", [False, True], ids=["in-process", "host"])
def test_the_camera_of_a_killed_application_ends_though_a_fork_lives(camera_environment, host):
    application = subprocess.Popen(
        [sys.executable, "-c", APPLICATION.format(sleep=WORKER_SLEEP, host=host)],
        stdout=subprocess.PIPE, text=True)
    worker = -1
    try:
        worker = int(application.stdout.readline())
        hosts = host_children(application.pid)
        assert len(hosts) == (1 if host else 0)
        assert listed("Orphaned")
        application.kill()
        application.wait()
        deadline = time.monotonic() + 30
        while any(running(pid) for pid in hosts) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert running(worker), "the fork must outlive the application for this test"
        assert not any(running(pid) for pid in hosts), "the host outlived its application"
        assert not listed("Orphaned")
        # Nor does the fork hold the channel: the next camera publishes.
        with zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.GRAY, name="Next") as cam:
            assert listed("Next")
    finally:
        application.kill()
        application.wait()
        if worker > 0:
            os.kill(worker, signal.SIGKILL)


@pytest.mark.parametrize("host", [False, True], ids=["in-process", "host"])
def test_a_send_from_a_fork_fails_saying_whose_camera_it_is(camera_environment, host):
    frame = np.zeros((HEIGHT, WIDTH), np.uint8)
    with zarn.Camera(WIDTH, HEIGHT, 30, PixelFormat.GRAY, name="Forked sender", host=host) as cam:
        read, write = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(read)
            try:
                cam.send(frame)
                said = "sent"
            except zarn.ZarnError as error:
                said = f"{type(error).__name__} {error.status}: {error}"
            os.write(write, said.encode())
            os._exit(0)
        os.close(write)
        with os.fdopen(read) as answer:
            said = answer.read()
        os.waitpid(child, 0)
        assert said.startswith(f"ZarnError -1: this camera belongs to the process that opened it "
                               f"(PID {os.getpid()}); process "), said
        assert said.endswith(", forked from it, cannot send to it"), said
        cam.send(frame)
        assert cam.frames_sent == 1
