"""The records' documentation, written once in record_docs.txt: the module's docstrings and the
stub file's are exactly its texts, and every record and field has one."""

import ast
import importlib.util
import os

import pytest

import quv_package as q
from test_records import RECORDS, fields

PYTHON_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def generator():
    found = importlib.util.spec_from_file_location(
        "generate_docs", os.path.join(PYTHON_SOURCE, "generate_docs.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def source_docs():
    return generator().read_docs(os.path.join(PYTHON_SOURCE, "record_docs.txt"))


def stub_docs():
    """(record, field) to docstring of the stub beside the module: a class's own, an attribute's
    string after it, a property getter's body."""
    with open(os.path.join(os.path.dirname(q.__file__), "__init__.pyi"), encoding="utf-8") as file:
        tree = ast.parse(file.read())
    found = {}
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        if (text := ast.get_docstring(node, clean=False)) is not None:
            found[node.name, ""] = text
        for item, following in zip(node.body, node.body[1:] + [None]):
            if isinstance(item, ast.AnnAssign) and isinstance(following, ast.Expr) and \
                    isinstance(following.value, ast.Constant):
                found[node.name, item.target.id] = following.value.value
            elif isinstance(item, ast.FunctionDef) and any(
                    isinstance(decorator, ast.Name) and decorator.id == "property"
                    for decorator in item.decorator_list):
                if (text := ast.get_docstring(item, clean=False)) is not None:
                    found[node.name, item.name] = text
    return found


def test_every_record_and_field_has_its_text_in_the_source():
    expected = {(name, "") for name in RECORDS} | {
        (name, field) for name in RECORDS for field in fields(getattr(q, name))}
    assert set(source_docs()) == expected


def test_the_modules_docstrings_are_the_sources():
    for (record, field), text in source_docs().items():
        record_type = getattr(q, record)
        shown = record_type.__doc__ if not field else getattr(record_type, field).__doc__
        assert shown == text, f"{record}.{field}"


def test_the_stubs_docstrings_are_the_sources():
    assert stub_docs() == source_docs()


def test_the_stub_must_hold_every_documented_field(tmp_path):
    source = tmp_path / "docs.txt"
    source.write_text("Segment: One range.\nSegment.colour: Not a field.\n  Continued.\n")
    docs = generator().read_docs(str(source))
    assert docs == {("Segment", ""): "One range.",
                    ("Segment", "colour"): "Not a field. Continued."}
    with pytest.raises(SystemExit, match="not in the stub: Segment.colour"):
        generator().stub_with_docs("class Segment(_Record):\n    address: int\n", docs)
