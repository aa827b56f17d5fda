"""docs/bindings.md shows the examples that the other tests run: each block marked with a file's
path is that file's text."""

import re

from conftest import SOURCE


def test_the_examples_on_the_bindings_page_are_the_files():
    page = (SOURCE / "docs" / "bindings.md").read_text()
    blocks = re.findall(r"<!-- (\S+) -->\n```\w+\n(.*?)```\n", page, re.S)
    assert sorted(path for path, _ in blocks) == ["examples/csharp_controller.cs", "examples/csharp_publisher.cs",
                                                  "examples/python_controller.py", "examples/python_publisher.py"]
    for path, text in blocks:
        assert text == (SOURCE / path).read_text(), "docs/bindings.md: the block of %s is not the file" % path
