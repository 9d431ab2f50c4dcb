# SPDX-License-Identifier: Apache-2.0
"""MkDocs hooks of the manual.

Topic pages are added to docs/ by whoever writes the feature they describe;
a page that mkdocs.yml does not list yet goes into the navigation under
"More topics" (titled by its first heading), so a new page is never left
out of the site nor breaks the build. Build files that live in docs/ (the
Doxygen configuration, CMake scripts, the man1 sources) are kept out of the
site. The API reference that Doxygen wrote goes in under api/ when
SORVEX_API_ROOT names a folder holding it as api/ (tools/ci/docs.sh sets it), so links
to it are checked like any other.
"""
import os
import re

from mkdocs.structure.files import File

_NOT_SITE = re.compile(r"(^man/|\.in$|\.txt$|\.cmake$|\.[1-9]$)")


def _listed(nav):
    for item in nav or []:
        if isinstance(item, dict):
            for value in item.values():
                yield from _listed(value if isinstance(value, list) else [value])
        elif isinstance(item, str):
            yield item


def _title(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# "):
                return line[2:].strip()
    return os.path.splitext(os.path.basename(path))[0]


def on_config(config):
    listed = set(_listed(config["nav"]))
    docs = config["docs_dir"]
    extra = []
    for dirpath, _, names in sorted(os.walk(docs)):
        for name in sorted(names):
            if not name.endswith(".md"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), docs).replace(os.sep, "/")
            if rel not in listed:
                extra.append({_title(os.path.join(dirpath, name)): rel})
    if extra:
        config["nav"].append({"More topics": extra})
    return config


def on_files(files, config):
    for f in list(files):
        if _NOT_SITE.search(f.src_uri if hasattr(f, "src_uri") else f.src_path.replace(os.sep, "/")):
            files.remove(f)
    root = os.environ.get("SORVEX_API_ROOT")
    if root:
        for dirpath, _, names in os.walk(os.path.join(root, "api"), followlinks=True):
            for name in names:
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                files.append(File(rel, root, config["site_dir"], config["use_directory_urls"]))
    return files
