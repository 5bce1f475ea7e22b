"""Where QVPAYLOAD lies in a built installer, for tests that alter it.

Kept apart from the Wine harness so that tests outside tests/wine can use it
without importing the harness (which reads its settings when imported)."""


def payload_span(image):
    """(file offset, size) of the RCDATA resource QVPAYLOAD in a PE image (bytes)."""
    import pefile  # Debian's python3-pefile, for /usr/bin/python3

    pe = pefile.PE(data=image)
    try:
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
                continue
            for name in kind.directory.entries:
                if name.name is not None and str(name.name) == "QVPAYLOAD":
                    data = name.directory.entries[0].data.struct
                    return pe.get_offset_from_rva(data.OffsetToData), data.Size
    finally:
        pe.close()
    raise AssertionError("no QVPAYLOAD resource")
