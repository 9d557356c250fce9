"""The desktop's notification server on a case's private session bus: the
recording server of tests/tools/notification_server.cpp, which owns
org.freedesktop.Notifications there, keeps every call it gets as a line of
JSON and clicks a notification's action when a test asks.

    server = notifications.Server(case.session, case.options.notification_server)
    ...  # start the program, make it notify
    shown = server.wait_notify(lambda call: call["summary"] == "Saved")
    server.invoke(shown["id"])  # the user clicks it ("default" action)
    server.stop()               # or left to the session's end

A Notify call's record: call ("Notify"), id (the one the server answered),
app_name, replaces_id, app_icon, summary, body, actions (key, label, key,
label, ...), hints (text hints with their text, others as "<type>"),
expire_timeout. CloseNotification: call, id. An invocation the test asked
for: call ("InvokeAction"), id, action.
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Failure, check, wait_for  # noqa: E402


class Server:
    """Started at once on `session`'s bus (a session.Session), owning the name
    before this returns; ended with the session's processes."""

    def __init__(self, session, program, timeout=10):
        self.program = os.path.abspath(program)
        self.env = session.env
        self.record = os.path.join(session.root, "notifications.jsonl")
        with open(os.path.join(session.root, "notification-server.err.log"), "w") as errors:
            self.process = subprocess.Popen([self.program, "serve", self.record],
                                            stdout=subprocess.PIPE, stderr=errors,
                                            env=self.env, text=True)
        session.processes.append(self.process)
        ready = self.process.stdout.readline().strip()
        check(ready == "ready", "the notification server did not take "
              f"org.freedesktop.Notifications (status {self.process.poll()})")

    def calls(self, name=None):
        """Every call recorded so far (of method `name` only, when given)."""
        with open(self.record) as record:
            calls = [json.loads(line) for line in record if line.strip()]
        return [call for call in calls if name is None or call["call"] == name]

    def notifications(self):
        return self.calls("Notify")

    def wait_notify(self, predicate=lambda call: True, timeout=15, what="a notification"):
        """The first Notify call for which predicate(call) is true."""
        return wait_for(what, lambda: next(
            (call for call in self.notifications() if predicate(call)), None), timeout=timeout)

    def invoke(self, notification_id, action="default"):
        """The user activates `action` of the notification: the server emits
        ActionInvoked and then NotificationClosed (dismissed)."""
        result = subprocess.run([self.program, "invoke", str(notification_id), action],
                                env=self.env, capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise Failure(f"the notification server did not invoke {action!r} of "
                          f"{notification_id}: {result.stderr.strip()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
