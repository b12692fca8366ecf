"""Stand-in task script: see standin_task.py."""
import sys

sys.dont_write_bytecode = True
import standin_task  # noqa: E402

standin_task.run("dumping garbage (stand-in)")
