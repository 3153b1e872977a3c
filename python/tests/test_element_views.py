"""A view of a list's element shows that element or raises once it is gone: never the element
that has come to its position."""

import copy
import inspect
import sys
import threading
import time

import pytest

import quv_package as q
from test_records import RECORDS


def element_type(record_type, field):
    name = type(getattr(record_type(), field)).__name__
    return getattr(q, name[:-len("List")], None)


def list_fields():
    """Every list attribute whose elements are records, of every record type."""
    for name in RECORDS:
        record_type = getattr(q, name)
        for field, parameter in inspect.signature(record_type).parameters.items():
            if parameter.default == [] and element_type(record_type, field) is not None:
                yield name, field


def distinct(record_type, number):
    """An element told apart from the others by its first int or text field."""
    for field, parameter in inspect.signature(record_type).parameters.items():
        if type(parameter.default) is int:
            return record_type(**{field: 100 + number})
        if type(parameter.default) is str:
            return record_type(**{field: f"element {number}"})
    raise AssertionError(f"{record_type.__name__} has no int or text field")


CHANGES = {
    "replace": lambda views, new: [new],
    "delete": lambda views, new: views[:1] + views[2:],
    "insert": lambda views, new: views[:1] + [new] + views[1:],
    "reorder": lambda views, new: views[::-1],
}


def check_shows_its_element_or_raises(view, original):
    try:
        shown = copy.copy(view)
    except IndexError as gone:
        assert "no longer exists" in str(gone)
        field = next(iter(inspect.signature(type(original)).parameters))
        with pytest.raises(IndexError, match="no longer exists"):
            setattr(view, field, getattr(original, field))
        return False
    assert shown == original
    return True


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("record, field", list(list_fields()))
def test_element_views_keep_their_element(record, field, change):
    record_type = getattr(q, record)
    elements = [distinct(element_type(record_type, field), i) for i in range(3)]
    owner = record_type(**{field: elements})
    views = getattr(owner, field)[:]
    new = distinct(element_type(record_type, field), 7)
    setattr(owner, field, CHANGES[change](views, new))
    for view, original in zip(views, elements):
        check_shows_its_element_or_raises(view, original)
    # The list itself shows what the attribute holds now.
    assert getattr(owner, field) == CHANGES[change](elements, new)


def test_an_edit_through_an_old_view_never_reaches_another_tile():
    application = q.Application(tiles=[q.TileImage(physical_tile=t) for t in range(5)])
    tiles = application.tiles[:]
    application.tiles = tiles[:1] + tiles[2:]  # tile 1 dropped
    with pytest.raises(IndexError, match=r"^Application.tiles\[3\] no longer exists"):
        tiles[3].entry_point = 0x4C123
    assert [tile.entry_point for tile in application.tiles] == [0] * 4
    # Lists inside an element follow it too; views taken after the change show the new list.
    segments = application.tiles[0].segments
    application.tiles = application.tiles[::-1]
    with pytest.raises(IndexError, match="no longer exists"):
        len(segments)
    application.tiles[3].entry_point = 0x4C123
    assert application.tiles[3].physical_tile == 0 and application.tiles[3].entry_point == 0x4C123
    # Changing a field of an element leaves the views of its siblings and of the list alone.
    first = application.tiles[0]
    application.tiles[1].segments = [q.Segment(address=1)]
    assert first.physical_tile == 4


def shown(view):
    try:
        return view.physical_tile
    except IndexError:
        return None


def test_old_views_never_show_another_element_while_another_thread_reorders():
    application = q.Application(tiles=[q.TileImage(physical_tile=t) for t in range(16)])
    stop = threading.Event()
    failures = []

    def reorder():
        while not stop.is_set():
            application.tiles = application.tiles[::-1]

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    changer = threading.Thread(target=reorder)
    changer.start()
    try:
        for _ in range(200):
            views = application.tiles[:]
            first = [shown(view) for view in views]
            time.sleep(0.0002)
            # A view that showed a tile shows that tile or nothing; one that was gone stays gone.
            failures += [(before, after) for before, after in zip(first, map(shown, views))
                         if after is not None and after != before]
    finally:
        stop.set()
        changer.join()
        sys.setswitchinterval(interval)
    assert failures == []
