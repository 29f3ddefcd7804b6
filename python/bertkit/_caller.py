"""Library calls that Ctrl-C interrupts at once.

A library call blocks its thread until the instrument answers or the time-out passes, and
Python runs its signal handlers only between byte codes, so a Ctrl-C during a call would
wait for the call's end (up to the time-out). Calls made from the main thread therefore run
on a helper thread while the main thread waits on a lock, which a signal interrupts: Ctrl-C
raises KeyboardInterrupt in the caller within a few milliseconds. The interrupted library
call itself runs on to its own end (at most one time-out; calls on one device index never
overlap): the next call on the same instrument waits for it first.
"""
from __future__ import annotations

import _thread
import threading
from typing import Any, Callable


class Caller:
    """Runs the library calls of one device index, one at a time."""

    def __init__(self, interruptible: bool = True):
        self.interruptible = interruptible
        self._serial = threading.RLock()   # one call at a time on this index
        self._go = _thread.allocate_lock()
        self._go.acquire()
        self._done = _thread.allocate_lock()
        self._done.acquire()
        self._job: Any = None
        self._outcome: Any = None
        self._in_flight = False            # a call still runs on the helper thread
        self._thread: threading.Thread | None = None

    def _loop(self) -> None:
        while True:
            self._go.acquire()
            job = self._job
            if job is None:
                self._done.release()
                return
            fn, args = job
            try:
                self._outcome = (True, fn(*args))
            except BaseException as e:  # handed to the caller as it is
                self._outcome = (False, e)
            self._done.release()

    def _settle(self) -> None:
        """Waits for a call that Ctrl-C left running (interruptible itself)."""
        if self._in_flight:
            self._done.acquire()
            self._in_flight = False

    def __call__(self, fn: Callable[..., Any], *args: Any) -> Any:
        with self._serial:
            if not self.interruptible or threading.current_thread() is not threading.main_thread():
                self._settle()
                return fn(*args)
            if self._thread is None:
                self._thread = threading.Thread(target=self._loop, name="bertkit-call", daemon=True)
                self._thread.start()
            self._settle()
            self._job = (fn, args)
            self._in_flight = True
            self._go.release()
            self._done.acquire()  # Ctrl-C raises KeyboardInterrupt here; the call runs on
            self._in_flight = False
            ok, value = self._outcome
            self._outcome = None
            if ok:
                return value
            raise value

    def wait(self) -> None:
        """Waits until no call of this index runs any more."""
        with self._serial:
            self._settle()

    def stop(self) -> None:
        """Ends the helper thread (after any call that still runs)."""
        with self._serial:
            self._settle()
            if self._thread is not None:
                self._job = None
                self._go.release()
                self._done.acquire()
                self._thread.join()
                self._thread = None
