#!/usr/bin/env bash
# Every relative link of the README and of docs/*.md resolves: to a file of the tree, and
# to a heading of that file when it names one (#anchor, as GitHub makes anchors).
# Usage: check_doc_links.sh SOURCE_DIR
set -uo pipefail
cd "$1"
/usr/bin/python3 - README.md CONTRIBUTING.md CHANGELOG.md docs/*.md <<'PY'
import os, re, sys

def anchors(path):
    out = set()
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
        if in_code or not line.startswith("#"):
            continue
        text = line.lstrip("#").strip().lower()
        text = re.sub(r"[`*]", "", text)
        text = re.sub(r"[^\w\- ]", "", text)
        out.add(text.replace(" ", "-"))
    return out

bad = 0
checked = 0
for page in sys.argv[1:]:
    if not os.path.exists(page):
        continue
    text = open(page, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target) or target.startswith("mailto:"):
            continue
        checked += 1
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(full):
            print(f"{page}: link to {target}: no such file")
            bad += 1
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            print(f"{page}: link to {target}: no such heading")
            bad += 1
print(f"{checked} relative links checked, {bad} broken")
sys.exit(1 if bad else 0)
PY
