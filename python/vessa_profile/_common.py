"""What every area of the package shares: the native module, the choice texts, the errors, the
result objects' plumbing and the argument checks."""

from __future__ import annotations

import difflib
import html
import numbers
import operator
import os
from typing import Any, Iterable
import warnings

import pandas as pd

from . import _vessa_profile as _native

# The texts that the choice arguments accept, as the library names them.
KINDS: tuple[str, ...] = _native.KINDS
GROUPINGS: tuple[str, ...] = _native.GROUPINGS
SORT_ORDERS: tuple[str, ...] = _native.SORT_ORDERS
SAMPLE_ORDERS: tuple[str, ...] = _native.SAMPLE_ORDERS
COMPARISON_ORDERS: tuple[str, ...] = _native.COMPARISON_ORDERS

_MAX_U32 = 2**32 - 1
_MAX_U64 = 2**64 - 1


class ReportError(ValueError):
    """A report or calibration database that cannot be read, and where.

    ``str(error)`` is the tool's message, ``FILE:LINE:COLUMN: PATH: MESSAGE``; the parts are
    also attributes: ``file``, ``line`` and ``column`` (1-based; 0 when the problem has no place
    in the text, as for a file that cannot be opened), ``path`` (the member, e.g.
    ``tiles[1].samples[1].step.kind``) and ``message``.
    """

    def __init__(self, described: dict[str, Any]):
        super().__init__(described["text"])
        self.file: str = described["file"]
        self.line: int = described["line"]
        self.column: int = described["column"]
        self.path: str = described["path"]
        self.message: str = described["message"]
        self._described = dict(described)

    def __reduce__(self):
        # Rebuilt from its parts, so that it crosses a process boundary (a Dask worker's error
        # reaches the client) whole.
        return (type(self), (self._described,))


class ReportMemoryError(ReportError, MemoryError):
    """A report that does not fit in the memory available: reading passed ``memory_limit``, or an
    allocation failed. Both a :class:`ReportError` (with no place in the text) and a
    ``MemoryError``."""


def _report_error(described: dict[str, Any]) -> ReportError:
    return (ReportMemoryError if described.get("out_of_memory") else ReportError)(described)


class CalibrationError(ValueError):
    """Calibration failed: no reports, or reports at different clocks (the library's message)."""


class UnknownMemberWarning(UserWarning):
    """A member that the format does not define was ignored; ``strict=True`` refuses it."""


class TimelineWarning(UserWarning):
    """The report's samples may be placed where they did not run: a tile's samples go backwards
    on the timeline or the run is longer than one counter period (``long_run=True`` places it
    along each tile's execution order), or the report has samples of impossible length,
    overlapping samples, distant first readings or repeated tile numbers. The tool's ``check``
    command lists every finding."""


def _long_run(arguments: dict[str, Any]) -> bool:
    """Takes ``long_run`` out of a function's keyword arguments: whether samples are placed
    along each tile's execution order."""
    long_run = arguments.pop("long_run", False)
    if not isinstance(long_run, bool):
        raise TypeError(f"long_run: expected True or False, got {type(long_run).__name__}")
    return long_run


def _warn_timeline(name: str, messages: list[str], stacklevel: int = 3) -> None:
    """Warns what the tool warns about a report's timeline, each message once, at the caller
    ``stacklevel`` frames up."""
    for message in messages:
        warnings.warn(_safe_lines(f"{name}: {message}"), TimelineWarning, stacklevel=stacklevel)


# --- result objects ----------------------------------------------------------------------------


def _frame(columns: dict[str, Any]) -> pd.DataFrame:
    return pd.DataFrame(columns, copy=False)


def _native_value(name: str, doc: str | None = None) -> property:
    """A read-only attribute of the native result object."""
    return property(lambda self: getattr(self._native, name), doc=doc)


def _native_frame(method: str, doc: str, shape=None) -> property:
    """A DataFrame of the columns that the native result's `method` returns (passed through
    `shape` when given), built on first use and kept."""
    kept = "_kept_" + method

    def get(self) -> pd.DataFrame:
        if kept not in self.__dict__:
            columns = getattr(self._native, method)()
            self.__dict__[kept] = _frame(columns if shape is None else shape(columns))
        return self.__dict__[kept]

    return property(get, doc=doc)


class _Shown:
    """A result shown as a summary and its main table: in a terminal by repr, in a notebook as
    HTML. Subclasses name the table in `_shown` and write `_summary`."""

    _shown = ""

    def _summary(self) -> str:
        raise NotImplementedError

    def __repr__(self) -> str:
        return _safe_lines(self._summary() + "\n\n" + getattr(self, self._shown).to_string())

    def _repr_html_(self) -> str:
        head = "<br>".join(html.escape(line) for line in _safe_lines(self._summary()).split("\n"))
        return f"<p>{head}</p>" + _safe_lines(getattr(self, self._shown).to_html())


def safe_text(text: str | bytes | os.PathLike) -> str:
    """``text`` as the tool shows outside text (kernel names, file names): controls, bytes that
    are not UTF-8 and bidirectional overrides escaped, so that it cannot act on a terminal or a
    page. A file name may be given as os.fsencode gives it, or as the str that names it."""
    return _native.safe_text(text if isinstance(text, bytes) else os.fsencode(text))


def _safe_lines(text: str) -> str:
    """``text`` with the report's texts in it unable to act on a terminal or a page: each line
    escaped as the tool escapes what it shows (controls, bidirectional overrides)."""
    return "\n".join(_native.safe_text(line) for line in text.split("\n"))


# --- arguments ---------------------------------------------------------------------------------


def _unexpected(function: str, names: Iterable[str], allowed: Iterable[str]) -> TypeError:
    allowed = sorted(allowed)
    name = sorted(names)[0]
    close = difflib.get_close_matches(name, allowed, n=1)
    hint = f" (did you mean {close[0]!r}?)" if close else ""
    return TypeError(
        f"{function}() got an unexpected keyword argument {name!r}{hint}; "
        f"it takes {', '.join(allowed)}"
    )


def _utf8(argument: str, value: str) -> str:
    """``value``, refused when it cannot be UTF-8, as a lone surrogate such as "\\ud800" cannot."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(
            f"{argument}: {value!r} is not valid text: the character at index {error.start} is a "
            "lone surrogate, which UTF-8 cannot hold"
        ) from None
    return value


def _optional_text(argument: str, value: Any) -> str | None:
    if value is None:
        return value
    if isinstance(value, str):
        return _utf8(argument, value)
    raise TypeError(f"{argument}: expected a str or None, got {type(value).__name__}")


def _text(argument: str, value: Any) -> str:
    if isinstance(value, str):
        return _utf8(argument, value)
    raise TypeError(f"{argument}: expected a str, got {type(value).__name__}")


def _choice(argument: str, value: Any, allowed: tuple[str, ...]) -> str:
    value = _text(argument, value)
    if value not in allowed:
        raise ValueError(f"{argument}: unknown value {value!r}; choose one of {', '.join(allowed)}")
    return value


def _integer(argument: str, value: Any, maximum: int) -> int:
    # bool is an int to Python, but True as a tile number is a mistake.
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{argument}: expected an int, got {type(value).__name__}")
    number = operator.index(value)
    if not 0 <= number <= maximum:
        raise ValueError(f"{argument}: {number} is out of range; expected 0 to {maximum}")
    return number


def _optional_integer(argument: str, value: Any, maximum: int) -> int | None:
    return None if value is None else _integer(argument, value, maximum)


def _numbers(argument: str, value: Any) -> list[int]:
    """Tile or phase numbers: None (every one), one number, or an iterable of them (a range)."""
    if value is None:
        return []
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return [_integer(argument, value, _MAX_U32)]
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise TypeError(
            f"{argument}: expected an int or an iterable of ints, got {type(value).__name__}"
        )
    return [_integer(f"{argument}[{i}]", item, _MAX_U32) for i, item in enumerate(value)]


def _metadata(value: Any) -> list[tuple[str, str | None]]:
    """Metadata conditions: a dict of name to value, or (name, value or None) pairs."""
    if value is None:
        return []
    if isinstance(value, dict):
        pairs = list(value.items())
    elif isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise TypeError(
            "metadata: expected a dict of name to value, or a list of (name, value or None) "
            f"pairs, got {type(value).__name__}"
        )
    else:
        pairs = []
        for i, pair in enumerate(value):
            if isinstance(pair, (str, bytes)) or not isinstance(pair, (tuple, list)) or len(pair) != 2:
                raise TypeError(
                    f"metadata[{i}]: expected a (name, value or None) pair, got {pair!r}"
                )
            pairs.append(tuple(pair))
    return [
        (_text(f"metadata name {name!r}", name), _optional_text(f"metadata[{name!r}]", entry))
        for name, entry in pairs
    ]


def _grouped(number: int) -> str:
    return f"{number:,}"


def _percent(argument: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{argument}: expected a number, got {type(value).__name__}")
    number = float(value)
    if not 0 <= number <= 1_000_000:
        raise ValueError(f"{argument}: {value} is out of range; expected 0 to 1,000,000")
    return number
