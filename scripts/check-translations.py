#!/usr/bin/env python3
"""Checks the window's catalogues (translations/*.ts) against the program's texts.

Every text the sources hand to Qt's translation system (as lupdate finds it now) must have one
finished, non-empty translation in every catalogue, and no catalogue may hold a text the
program no longer has. A translation keeps the source's placeholders (%1, %n, %L1 ...), its
line breaks in the same order, and the blanks at its ends where the source has some (the
program joins such texts to a number or a message).

Usage: check-translations.py --lupdate PATH --sources DIR [--include DIR] CATALOGUE.ts...
Prints each fault and exits 1 when there is one.
"""
import argparse
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

PLACEHOLDER = re.compile(r"%L?(?:n|[1-9][0-9]?)")
# Plural forms Qt's lrelease expects per language of a catalogue.
PLURAL_FORMS = {"zh": 1, "en": 2}


def text_of(element):
    """The text of a <source>, <translation> or <numerusform>, with its <byte> characters."""
    if element is None:
        return ""
    parts = [element.text or ""]
    for child in element:
        if child.tag == "byte":
            parts.append(chr(int(child.get("value").lstrip("x"), 16)))
        parts.append(child.tail or "")
    return "".join(parts)


def read_catalogue(path):
    """{(context, source, comment, numerus): message element}, and the catalogue's language."""
    root = ET.parse(path).getroot()
    messages = {}
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            key = (name, text_of(message.find("source")), text_of(message.find("comment")),
                   message.get("numerus") == "yes")
            messages[key] = message
    return messages, root.get("language") or ""


def texts_in_sources(lupdate, sources, includes):
    with tempfile.TemporaryDirectory() as folder:
        found = Path(folder) / "found.ts"
        command = [lupdate, "-silent", "-locations", "none", "-no-obsolete"]
        for include in includes:
            command += ["-I", include]
        command += [sources, "-ts", str(found)]
        subprocess.run(command, check=True)
        return set(read_catalogue(found)[0])


def edge_blanks(text):
    return re.match(r"\s*", text).group(0), re.search(r"\s*$", text).group(0)


def breaks(text):
    return [c for c in text if c in "\r\n"]


def faults_of(key, message, language):
    context, source, comment, numerus = key
    name = f"{context} \"{source}\"" + (f" ({comment})" if comment else "")
    translation = message.find("translation")
    kind = translation.get("type") if translation is not None else "missing"
    if kind in ("unfinished", "obsolete", "vanished", "missing"):
        return [f"{name}: translation {kind}"]
    forms = ([text_of(f) for f in translation.findall("numerusform")] if numerus
             else [text_of(translation)])
    faults = []
    wanted = PLURAL_FORMS.get(language.split("_")[0])
    if numerus and wanted is not None and len(forms) != wanted:
        faults.append(f"{name}: {len(forms)} plural forms, {language} has {wanted}")
    lead, trail = edge_blanks(source)
    for form in forms:
        if not form:
            faults.append(f"{name}: empty translation")
            continue
        if sorted(PLACEHOLDER.findall(form)) != sorted(PLACEHOLDER.findall(source)):
            faults.append(f"{name}: placeholders {PLACEHOLDER.findall(source)} became "
                          f"{PLACEHOLDER.findall(form)} in \"{form}\"")
        if breaks(form) != breaks(source):
            faults.append(f"{name}: line breaks {breaks(source)!r} became {breaks(form)!r}")
        form_lead, form_trail = edge_blanks(form)
        if (lead and not form_lead) or (trail and not form_trail):
            faults.append(f"{name}: the blank at its end is lost in \"{form}\"")
    return faults


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--lupdate", required=True)
    arguments.add_argument("--sources", required=True)
    arguments.add_argument("--include", action="append", default=[])
    arguments.add_argument("catalogues", nargs="+")
    options = arguments.parse_args()

    wanted = texts_in_sources(options.lupdate, options.sources, options.include)
    faults = []
    for path in options.catalogues:
        messages, language = read_catalogue(path)
        for key in sorted(wanted - set(messages)):
            faults.append(f"{path}: {key[0]} \"{key[1]}\": missing")
        for key in sorted(set(messages) - wanted):
            faults.append(f"{path}: {key[0]} \"{key[1]}\": no longer in the program")
        for key in sorted(wanted & set(messages)):
            faults += [f"{path}: {fault}" for fault in faults_of(key, messages[key], language)]
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(options.catalogues)} catalogues, {len(wanted)} texts each: complete")
    return 0


if __name__ == "__main__":
    sys.exit(main())
