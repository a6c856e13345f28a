#!/usr/bin/env python3
"""check_links.py ROOT: every relative link and anchor in the project's Markdown files resolves.

A link is [text](target) or ![alt](target) outside code; a target without a scheme names a file
relative to the Markdown file, optionally followed by #anchor, or only #anchor for the same file.
Anchors are made from headings the way GitHub makes them: lower case, punctuation other than
hyphens and underscores dropped, spaces turned into hyphens, a repeated heading numbered -1, -2.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def without_code(text):
    """The text with fenced blocks and inline code blanked, so links in them are not taken."""
    lines, fenced = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            lines.append("")
            continue
        lines.append("" if fenced else re.sub(r"`[^`]*`", "", line))
    return lines


def slug(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link in a heading: its text
    text = text.replace("`", "").strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    for line in without_code(open(path, encoding="utf-8").read()):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else f"{base}-{n}")
    return found


def markdown_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d not in ("build",)]
        for name in files:
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def problems(root):
    faults = []
    for path in sorted(markdown_files(root)):
        for number, line in enumerate(without_code(open(path, encoding="utf-8").read()), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # http:, https:, mailto:
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                    if file_part else path
                where = f"{os.path.relpath(path, root)}:{number}: {target}"
                if not os.path.exists(linked):
                    faults.append(f"{where}: no such file")
                elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                    faults.append(f"{where}: no such anchor")
    return faults


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        # The anchor rule against headings whose anchors GitHub is known to give.
        cases = {"The two commands": "the-two-commands",
                 "Sent as they arrive: `--forward`": "sent-as-they-arrive---forward",
                 "kisshex-cli.exe": "kisshex-cliexe",
                 "Dire Wolf on KISS TCP (port 8001)": "dire-wolf-on-kiss-tcp-port-8001",
                 "A_b c": "a_b-c"}
        wrong = [f"{h!r} gave {slug(h)!r}, not {a!r}" for h, a in cases.items() if slug(h) != a]
        # And a small tree whose broken links are known.
        import tempfile
        with tempfile.TemporaryDirectory() as tree:
            os.mkdir(os.path.join(tree, "docs"))
            with open(os.path.join(tree, "README.md"), "w") as f:
                f.write("# Top\n[ok](docs/a.md#part-two) [gone](docs/b.md) ![pic](docs/p.png)\n"
                        "[bad](docs/a.md#part-three) [self](#top) [web](https://x.org/#y)\n"
                        "`[code](nothing.md)`\n```\n[fenced](nothing.md)\n```\n")
            with open(os.path.join(tree, "docs", "a.md"), "w") as f:
                f.write("# Part one\n## Part two\n[up](../README.md#top) [dup](#part-one-1)\n")
            got = sorted(problems(tree))
            want = ["README.md:2: docs/b.md: no such file",
                    "README.md:2: docs/p.png: no such file",
                    "README.md:3: docs/a.md#part-three: no such anchor",
                    "docs/a.md:3: #part-one-1: no such anchor"]
            if got != want:
                wrong.append(f"the small tree gave {got}, not {want}")
        print("\n".join(wrong) or "anchors as GitHub makes them")
        sys.exit(1 if wrong else 0)
    faults = problems(sys.argv[1])
    print("\n".join(faults) or "every relative link and anchor resolves")
    sys.exit(1 if faults else 0)
