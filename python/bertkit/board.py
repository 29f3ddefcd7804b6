"""What the library knows about the connected board (`bertkit_board_info`, `bertkit_revisions`)."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from ._ffi import ffi, lib


@dataclass(frozen=True)
class BoardInfo:
    """The connected board as the library describes it (no traffic)."""
    board_type: int
    """Board-type code the instrument reported at connect."""
    channel_count: int
    """Channels of the board: the length of every per-channel array."""
    reachable_channels: int
    """Channels that can be set up and measured (0..reachable_channels-1)."""
    phase_columns: int
    """Phase columns of an eye scan and points of a horizontal bathtub (128 or 64)."""
    per_channel_gate: bool
    """True when the instant BER counts words per channel, False when one gate serves all."""
    name: str = ""
    """The board's variant name, where the library has one."""
    revision_check: str = ""
    """The revision check connect ran for the board type (its export's name), "" when none."""
    revisions: dict[str, int] = field(default_factory=dict)
    """The values that check read at connect, by key ("channel3_redirect": 1)."""
    fields: dict[str, Any] = field(default_factory=dict, repr=False)
    """Everything the library's board description holds, by its field names."""


EYE_ROWS = 256
"""Rows (voltage offsets) of an eye scan."""
MAX_PHASE_COLUMNS = 128
"""Phase columns of an eye scan on the widest boards: the X/Y/Z arrays hold EYE_ROWS x this."""
REACHABLE_CHANNELS = 16
"""Channels the library can address (targets 0..15), whatever the board's channel count."""


def _plain(value: Any) -> Any:
    """A cffi value as Python data (arrays to lists, char arrays to text)."""
    t = ffi.typeof(value) if isinstance(value, ffi.CData) else None
    if t is None:
        return value
    if t.kind == "array":
        if t.item.cname == "char":
            return ffi.string(value).decode(errors="replace")
        return [_plain(v) for v in value]
    if t.kind == "struct":
        return {name: _plain(getattr(value, name)) for name, _ in t.fields}
    return value


def read(index: int) -> BoardInfo | None:
    """The library's description of the board at `index` (no traffic); None when not connected."""
    info = ffi.new("struct bertkit_board_info*")
    info.struct_size = ffi.sizeof("struct bertkit_board_info")
    if lib.bertkit_board_info(index, info) != 1:
        return None
    f = _plain(info[0])
    count = int(f["channel_count"])
    r = ffi.new("struct bertkit_revisions*")
    r.struct_size = ffi.sizeof("struct bertkit_revisions")
    check, revisions = "", {}
    if lib.bertkit_revisions(index, r) == 1:
        check = ffi.string(r.check).decode(errors="replace")
        revisions = {ffi.string(r.values[k].key).decode(errors="replace"): int(r.values[k].value)
                     for k in range(min(int(r.count), lib.BERTKIT_REVISION_VALUES_MAX))}
    return BoardInfo(
        board_type=int(f["board_type"]),
        channel_count=count,
        reachable_channels=min(count, REACHABLE_CHANNELS),
        phase_columns=int(f["phase_columns"]),
        per_channel_gate=bool(f["per_channel_gate"]),
        name=str(f["variant"]),
        revision_check=check,
        revisions=revisions,
        fields=f)
