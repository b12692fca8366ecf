"""Stand-in battery-alert script: see ../script/control/standin_task.py."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script", "control"))
import standin_task  # noqa: E402

standin_task.run("battery low, alerting (stand-in)")
