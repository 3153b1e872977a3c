"""Writes the records' documentation from record_docs.txt into the two places that show it: a C++
table of the extension module's docstrings, and the stub file, whose record classes and fields get
the same texts as docstrings.

    generate_docs.py RECORD_DOCS STUB_IN TABLE_OUT STUB_OUT

A record or field of the documentation that the stub lacks stops the build, so that neither place
can drift from the other."""

import os
import re
import sys

Docs = dict[tuple[str, str], str]

_ENTRY = re.compile(r"(\w+)(?:\.(\w+))?: (.*)")


def read_docs(path: str) -> Docs:
    """(record, field) to text, in the file's order; field is "" for the record's own text."""
    docs: Docs = {}
    key = None
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            line = line.rstrip("\n")
            if line.startswith("  ") and key is not None:
                docs[key] += " " + line.strip()
                continue
            key = None
            if not line.strip() or line.startswith("#"):
                continue
            entry = _ENTRY.fullmatch(line)
            if entry is None:
                raise SystemExit(f"{path}:{number}: expected 'Record: text' or "
                                 f"'Record.field: text'")
            key = (entry[1], entry[2] or "")
            if key in docs:
                raise SystemExit(f"{path}:{number}: {'.'.join(filter(None, key))} is documented "
                                 "twice")
            docs[key] = entry[3].strip()
    return docs


def _cpp_literal(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_table(docs: Docs) -> str:
    lines = ["// Generated from record_docs.txt by generate_docs.py; edit that file instead."]
    lines += [f"{{{_cpp_literal(record)}, {_cpp_literal(field)}, {_cpp_literal(text)}}},"
              for (record, field), text in docs.items()]
    return "\n".join(lines) + "\n"


def _docstring(text: str, indent: str) -> str:
    escaped = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if escaped.endswith('"'):
        escaped = escaped[:-1] + '\\"'
    return f'{indent}"""{escaped}"""'


_CLASS = re.compile(r"class (\w+)\b.*:\s*$")
_ATTRIBUTE = re.compile(r"    (\w+): ")
_GETTER = re.compile(r"    def (\w+)\(self\) -> .*: \.\.\.$")


def stub_with_docs(stub: str, docs: Docs) -> str:
    """The stub with each documented record's text under its class line, each documented field's
    text under its attribute (a string after it) or as its property getter's body."""
    records = {record for record, _ in docs}
    placed = set()
    record = None
    after_property = False
    out = []
    for line in stub.splitlines():
        if not line.startswith(" "):
            found = _CLASS.match(line)
            record = found[1] if found and found[1] in records else None
            out.append(line)
            if record is not None and (record, "") in docs:
                out.append(_docstring(docs[record, ""], "    "))
                placed.add((record, ""))
            after_property = False
            continue
        attribute, getter = _ATTRIBUTE.match(line), _GETTER.match(line)
        if record is not None and attribute and (record, attribute[1]) in docs:
            out += [line, _docstring(docs[record, attribute[1]], "    ")]
            placed.add((record, attribute[1]))
        elif record is not None and after_property and getter and (record, getter[1]) in docs:
            out += [line[:-len(" ...")], _docstring(docs[record, getter[1]], "        ")]
            placed.add((record, getter[1]))
        else:
            out.append(line)
        after_property = line.strip() == "@property"
    missing = [".".join(filter(None, key)) for key in docs if key not in placed]
    if missing:
        raise SystemExit("documented but not in the stub: " + ", ".join(missing))
    return "\n".join(out) + "\n"


def _write_if_changed(path: str, text: str) -> None:
    # Unchanged outputs keep their time, so that nothing built from them is rebuilt.
    try:
        with open(path, encoding="utf-8") as file:
            if file.read() == text:
                return
    except FileNotFoundError:
        pass
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, path)


def main(arguments: list[str]) -> None:
    if len(arguments) != 4:
        raise SystemExit(__doc__)
    source, stub_in, table_out, stub_out = arguments
    docs = read_docs(source)
    with open(stub_in, encoding="utf-8") as file:
        stub = file.read()
    _write_if_changed(table_out, cpp_table(docs))
    _write_if_changed(stub_out, stub_with_docs(stub, docs))


if __name__ == "__main__":
    main(sys.argv[1:])
