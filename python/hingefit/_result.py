# The result of a comparison: the document as a dict, as it always was, that also
# carries the JSON text it was read from and the library's view of the result,
# from which the report page is drawn only when asked for: in a notebook cell
# (_repr_html_) or by to_html. A copy or a pickle holds the page itself instead,
# since the view is the library's and lives only in this process.
import html as _markup
import os
import tempfile

from . import _hingefit  # type: ignore[attr-defined]  # the compiled module has no stub of its own

# The page's own height in a notebook cell: the 3D view, the curve and the first
# tables; the rest scrolls inside the frame.
_FRAME_HEIGHT = 900


class Result(dict):
    """The document of a comparison (a dict), shown in a notebook as its report page.

    Made by the comparisons themselves, with the library's view of the result.

    json is the document's JSON text, as 'hingefit-tools compare --json' writes it;
    to_html() gives the page (the 3D motion, the RMSDh(k) curve and the tables),
    to_html(path) writes it too."""

    def __init__(self, document, text, source):
        super().__init__(document)
        self.json = text
        self._source = source
        self._page = None

    def to_html(self, path=None):
        """The self-contained report page as text; with path, it is also written
        there (replacing the file only once the whole page is written)."""
        if self._page is None and self._source is None:
            raise RuntimeError("this result has no report page: it was copied in a build without the 3D viewer")
        page = self._page if self._page is not None else self._source.page(self.json)
        if path is not None:
            _write_replacing(os.fspath(path), page)
        return page

    def __getstate__(self):
        state = dict(self.__dict__)
        if state["_source"] is not None:
            state["_page"] = self.to_html() if _hingefit._html_available() else None
            state["_source"] = None
        return state

    def _repr_html_(self):
        # A build without the 3D viewer has no page: the notebook then shows the dict.
        if not _hingefit._html_available():
            return None
        # The page goes whole into an iframe's srcdoc: its script, styles and
        # Content-Security-Policy stay its own and cannot clash with the notebook's.
        # allow-scripts alone keeps the frame away from the notebook's origin.
        return ('<iframe class="hingefit-report" sandbox="allow-scripts" '
                f'style="width: 100%; height: {_FRAME_HEIGHT}px; border: 0" '
                f'srcdoc="{_markup.escape(self.to_html(), quote=True)}"></iframe>')

    def _renamed(self, old, new):
        """The sides' paths 'old' named 'new' instead, in the dict and in the JSON
        text alike (for structures read through a temporary file)."""
        for side in self.get("inputs", {}).values():
            if side.get("path") == old:
                side["path"] = new
        self.json = self.json.replace(_json_string(old), _json_string(new))
        if self._source is not None:
            self._source.rename(old, new)


def _json_string(text):
    # As the library writes a string: UTF-8 as it is, control characters escaped.
    import json
    return json.dumps(text, ensure_ascii=False)


def _write_replacing(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".hingefit-", suffix=".html", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
