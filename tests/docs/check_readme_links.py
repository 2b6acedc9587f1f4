#!/usr/bin/python3
"""Every page under docs/ is linked from the README. usage: check_readme_links.py SOURCE_DIR"""
import os
import sys

source = sys.argv[1]
with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
    readme = f.read()
missing = [p for p in sorted(os.listdir(os.path.join(source, "docs")))
           if p.endswith(".md") and f"(docs/{p})" not in readme]
for page in missing:
    print(f"docs/{page} is not linked from README.md")
sys.exit(1 if missing else 0)
