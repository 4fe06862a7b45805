"""Each script in examples/python runs to its end and prints what it should."""
import os
import subprocess
import sys

from conftest import REPO

EXAMPLES = REPO / "examples" / "python"


def _env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(REPO / "python"), env.get("PYTHONPATH", "")])
    return env


def _run(*args, timeout=60):
    done = subprocess.run([sys.executable, *map(str, args)], env=_env(), capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_talker_and_listener():
    talker = None
    listener = subprocess.Popen([sys.executable, str(EXAMPLES / "listener.py"), "3", "20"], env=_env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        talker = subprocess.Popen([sys.executable, str(EXAMPLES / "talker.py"), "400", "0.05"], env=_env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        out, err = listener.communicate(timeout=30)
    finally:
        for proc in (listener, talker):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
    assert listener.returncode == 0, out + err
    lines = out.splitlines()
    assert len(lines) == 3 and all(l.startswith("heard 'hello from Python' #") for l in lines), out


def test_service():
    assert _run(EXAMPLES / "service.py").splitlines() == ["2 + 3 = 5", "40 + 2 = 42", "-7 + 1099511627776 = 1099511627769"]


def test_action():
    out = _run(EXAMPLES / "action.py")
    assert "status SUCCEEDED, sequence [0, 1, 1, 2, 3, 5, 8, 13]" in out and "feedback messages: 6" in out


def test_bag(tmp_path):
    out = _run(EXAMPLES / "bag.py", tmp_path / "g.mcap").splitlines()
    assert out[0].startswith("g.mcap: 5 messages")
    assert out[1:] == ["%d /chatter 'sample %d' #%d (%d CDR bytes)" % (1_000_000_000 + i * 100_000_000, i, i, 28)
                       for i in range(5)]
