#!/usr/bin/python3
"""Runs the shell and Python blocks of one documentation page as a reader would.

Every fenced ```sh and ```python block runs from a temporary folder that holds a copy of the
examples and a link `build` to the build folder, with the build's programs on PATH, under a time
limit. A block fails on a non-zero status, or when its output lacks what the page promises in a
comment right after the block:

    <!-- docs-test: expect "theta" -->

A block whose first line is `# docs-test: skip, <reason>` is not run, nor is a command line that
follows such a comment inside a block; every skip is listed in the output with its reason.

usage: run_doc_blocks.py PAGE SOURCE_DIR BUILD_DIR [SECONDS]
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(sh|python)\n(.*?)^```\n((?:\s*<!-- docs-test: expect .*? -->\n)*)", re.S | re.M)
EXPECT = re.compile(r'<!-- docs-test: expect "(.*?)" -->')
SKIP = re.compile(r"^\s*# docs-test: skip, (.*)$")


def blocks(text):
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        yield line, match.group(1), match.group(2), EXPECT.findall(match.group(3))


def without_skipped(body, skips, where):
    """The block with skipped commands taken out; None when the whole block is skipped."""
    lines = body.splitlines()
    if lines and SKIP.match(lines[0]):
        skips.append(f"{where}: {SKIP.match(lines[0]).group(1)}")
        return None
    kept, skip_next = [], None
    for line in lines:
        marker = SKIP.match(line)
        if marker:
            skip_next = marker.group(1)
            continue
        if skip_next is not None and line.strip() and not line.lstrip().startswith("#"):
            skips.append(f"{where}: {line.strip()[:60]}... ({skip_next})")
            skip_next = None
            continue
        kept.append(line)
    return "\n".join(kept) + "\n"


def main():
    page, source, build = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 120
    name = os.path.relpath(page, source)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    failures, skips, ran = [], [], 0
    for line, language, body, expects in blocks(text):
        where = f"{name}:{line}"
        script = without_skipped(body, skips, where)
        if script is None or not script.strip():
            continue
        with tempfile.TemporaryDirectory(prefix="lxdocs") as folder:
            shutil.copytree(os.path.join(source, "examples"), os.path.join(folder, "examples"))
            os.symlink(build, os.path.join(folder, "build"))
            env = dict(os.environ)
            env["PATH"] = os.path.join(build, "bin") + ":" + env.get("PATH", "")
            env.setdefault("QT_QPA_PLATFORM", "offscreen")
            # Locks of their own: the blocks never wait for a station program or a test beside them.
            env["LX_MUTEX_NAMESPACE"] = f"docs{os.getpid()}"
            command = ["/usr/bin/python3", "-c", script] if language == "python" else ["bash", "-e", "-c", script]
            ran += 1
            # Output to a file: a simulator left running in the background must not hold a pipe open.
            log_path = os.path.join(folder, ".output")
            with open(log_path, "w") as log:
                process = subprocess.Popen(command, cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT,
                                           start_new_session=True)
                try:
                    status = process.wait(timeout=seconds)
                except subprocess.TimeoutExpired:
                    status = f"time-out after {seconds:g} s"
                finally:
                    # Whatever the block left running (a simulator, a program past its time) goes too.
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    process.wait()
            with open(log_path, encoding="utf-8", errors="replace") as log:
                output = log.read()
            missing = [e for e in expects if e not in output]
            print(f"== {where} ({language}): status {status}")
            print(output.rstrip())
            if status != 0:
                failures.append(f"{where}: status {status}")
            for expect in missing:
                failures.append(f'{where}: output lacks "{expect}"')
    for leftover in glob.glob(f"/dev/shm/lx_lock.docs{os.getpid()}.*"):
        os.remove(leftover)
    print(f"\n{name}: {ran} block(s) run")
    for skip in skips:
        print(f"skipped {skip}")
    for failure in failures:
        print(f"FAILED {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
