"""mypy --strict on the velmar package and on every example of docs/PYTHON.md (Debian's mypy,
run by this interpreter): python3 typecheck.py PACKAGE_PARENT DOC MYPY_INI."""

import os
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from docs_examples import examples  # noqa: E402


def main() -> int:
    parent, doc, ini = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="velmar-mypy-") as tmp:
        files = []
        for k, (section, code) in enumerate(examples(pathlib.Path(doc))):
            f = pathlib.Path(tmp) / f"example_{k}.py"
            f.write_text(f"# docs/PYTHON.md, {section}\n" + code, encoding="utf-8")
            files.append(str(f))
        if not files:
            print("docs/PYTHON.md has no Python example")
            return 1
        env = dict(os.environ, MYPYPATH=parent)
        mypy = [sys.executable, "-m", "mypy", "--config-file", ini, "--cache-dir",
                os.path.join(tmp, "cache")]
        rc = 0
        for what in (["-p", "velmar"], files):  # mypy takes a package or files, not both
            rc |= subprocess.run(mypy + what, env=env, cwd=tmp).returncode
        return rc


if __name__ == "__main__":
    sys.exit(main())
