#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the links the manual and the README make, offline.

  check_links.py SITE_DIR README.md

Every relative link of the built site (href and src of every HTML page)
must name a file of the site, and a link with a #fragment into one of the
manual's own pages an id on that page; every relative link of the README
must name a file of the repository. Links to other sites are listed, not
fetched (CI has no network). Exit 1 with one line per broken link.
"""
import html.parser
import os
import re
import sys
import urllib.parse


class _Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.ids = [], set()

    def handle_starttag(self, tag, attrs):
        for key, value in attrs:
            if key in ("href", "src") and value:
                self.links.append(value)
            if key in ("id", "name") and value:
                self.ids.add(value)


def _parse(path):
    page = _Page()
    with open(path, encoding="utf-8", errors="replace") as f:
        page.feed(f.read())
    return page


def check_site(site):
    broken, external, pages = [], set(), {}
    for dirpath, _, names in os.walk(site):
        for name in names:
            if name.endswith(".html"):
                path = os.path.join(dirpath, name)
                pages[os.path.normpath(path)] = _parse(path)
    for path, page in sorted(pages.items()):
        for link in page.links:
            url = urllib.parse.urlsplit(link)
            if url.scheme or link.startswith("//"):
                if url.scheme in ("http", "https"):
                    external.add(link)
                continue
            # The 404 page links from the site's root, every other page relatively.
            base = site if url.path.startswith("/") else os.path.dirname(path)
            target = os.path.normpath(os.path.join(base, urllib.parse.unquote(url.path).lstrip("/"))) if url.path else path
            if os.path.isdir(target):
                target = os.path.join(target, "index.html")
            if not os.path.exists(target):
                broken.append(f"{os.path.relpath(path, site)}: {link}: no such file")
            elif url.fragment and target in pages and "/api/" not in target \
                    and url.fragment not in pages[target].ids:
                broken.append(f"{os.path.relpath(path, site)}: {link}: no such anchor")
    return broken, external


def check_readme(readme):
    root = os.path.dirname(os.path.abspath(readme))
    broken = []
    with open(readme, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    for link in re.findall(r"\]\(([^)\s]+)\)", text):
        url = urllib.parse.urlsplit(link)
        if url.scheme or not url.path:
            continue
        if not os.path.exists(os.path.join(root, url.path)):
            broken.append(f"README.md: {link}: no such file")
    return broken


def main():
    site, readme = sys.argv[1], sys.argv[2]
    broken, external = check_site(site)
    broken += check_readme(readme)
    for link in sorted(external):
        print(f"external link, not fetched: {link}")
    for line in broken:
        print(f"broken link: {line}", file=sys.stderr)
    print(f"links: {len(broken)} broken")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
