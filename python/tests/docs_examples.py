"""The Python examples of docs/PYTHON.md: every ```python block, in order, with the name of the
section it stands in. Shared by the docs test (which runs them) and the type check."""

import pathlib
import re
from typing import List, Tuple

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "PYTHON.md"


def examples(doc: pathlib.Path = DOC) -> List[Tuple[str, str]]:
    text = doc.read_text(encoding="utf-8")
    out = []
    section = ""
    for m in re.finditer(r"^(#+ [^\n]*)$|^```python\n(.*?)^```", text, re.M | re.S):
        if m.group(1):
            section = m.group(1).lstrip("# ").strip()
        else:
            out.append((section, m.group(2)))
    return out
