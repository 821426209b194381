#!/usr/bin/env python3
"""Python's email view of the probe messages in probes/: body texts, attachment names and sizes.

Python's email package is only the oracle here. Usage:
    make_probe_expected.py > probe_expected.json
Bodies are Python's get_body() choices (a part marked as attachment is never a body); a multipart
whose parts Python cannot find is shown as its payload text. Attachments are the leaf parts that
are not bodies and are files (marked as attachment, not text, or named), with their decoded size.
"""
import email
import email.policy
import os

from make_expected import dump, text_of


def leaves(msg, path, out):
    if msg.is_multipart():
        for i, sub in enumerate(msg.get_payload(), 1):
            leaves(sub, f"{path}.{i}" if path else str(i), out)
    else:
        out.append((path or "1", msg))


def expected(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    if msg.get_content_maintype() == 'multipart' and not msg.is_multipart() and msg.get_boundary():
        payload = msg.get_payload(decode=True) or b''
        return {"text": payload.decode('utf-8', 'replace').strip(), "html": None, "attachments": []}
    plain = msg.get_body(preferencelist=('plain',))
    html = msg.get_body(preferencelist=('html',))
    attachments = []
    if msg.is_multipart():
        parts = []
        leaves(msg, "", parts)
        for path, part in parts:
            if part is plain or part is html:
                continue
            if part.is_attachment() or part.get_content_maintype() != 'text' or part.get_filename():
                attachments.append({"path": path, "filename": part.get_filename() or f"attachment-{path}",
                                    "size": len(part.get_payload(decode=True) or b'')})
    return {"text": text_of(plain).strip() if plain is not None else None,
            "html": text_of(html).strip() if html is not None else None,
            "attachments": attachments}


def main():
    dump(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'probes'), lambda name: name.endswith('.eml'),
         expected)


if __name__ == '__main__':
    main()
