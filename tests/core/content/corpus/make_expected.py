#!/usr/bin/env python3
"""Expected bodies and attachment names for the e-mail messages of Python's own test suite.

Python's email package is only the oracle here. Usage:
    make_expected.py [CORPUS_DIR] > python_corpus_expected.json
CORPUS_DIR defaults to the test_email/data folder of the running Python.
"""
import email
import email.policy
import json
import os
import sys


def leaves(msg, path, out):
    """Leaf parts in document order with their IMAP part paths (message/rfc822 is a leaf)."""
    if msg.is_multipart() and msg.get_content_maintype() == 'multipart':
        for i, sub in enumerate(msg.get_payload(), 1):
            leaves(sub, f"{path}.{i}" if path else str(i), out)
    else:
        out.append((path or "1", msg))


def attachment_name(part, path):
    """The part's file name; a forwarded message without one is named by its Subject + ".eml"."""
    name = part.get_filename()
    if name:
        return name
    if part.get_content_type() != 'message/rfc822':
        return f"attachment-{path}"
    inner = part.get_payload()
    inner = inner[0] if isinstance(inner, list) and inner else inner
    subject = str(inner.get('subject', '') or '') if hasattr(inner, 'get') else ''
    subject = ''.join('_' if c in '/\\' or ord(c) < 32 or ord(c) == 127 else c for c in subject).strip()[:120].strip()
    if not subject or subject.startswith('.'):
        subject = f"attachment-{path}"
    return subject + ".eml"


def text_of(part):
    try:
        return part.get_content()
    except Exception:  # broken charset or encoding: Python's lenient reading
        payload = part.get_payload(decode=True) or b''
        return payload.decode('latin-1')


def expected(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    if msg.get_content_maintype() == 'multipart' and not msg.is_multipart() and msg.get_boundary():
        # The boundary stands nowhere in the body: Python keeps the body as the payload text.
        payload = msg.get_payload(decode=True) or b''
        return {"text": payload.decode('utf-8', 'replace').strip(), "html": None, "attachments": []}
    parts = []
    leaves(msg, "", parts)
    single = not (msg.get_content_maintype() == 'multipart')
    text = html = None
    attachments = []
    for path, part in parts:
        if part.get_content_maintype() == 'multipart':
            continue  # a multipart whose parts Python could not find
        ctype = part.get_content_type()
        disposition = (part.get('content-disposition') or '').lower()
        if single:
            if part.get_content_maintype() != 'text':
                attachments.append({"path": "1", "filename": attachment_name(part, "1")})
            elif ctype == 'text/html':
                html = text_of(part)
            else:
                text = text_of(part)
            continue
        is_attachment = 'attachment' in disposition or part.get_content_maintype() != 'text'
        if is_attachment:
            attachments.append({"path": path, "filename": attachment_name(part, path)})
        if ctype == 'text/plain' and text is None:
            text = text_of(part)
        elif ctype == 'text/html' and html is None:
            html = text_of(part)
    return {"text": text.strip() if text is not None else None,
            "html": html.strip() if html is not None else None,
            "attachments": attachments}


def dump(folder, wanted, view):
    """Writes view() of every message file in folder that wanted() accepts, as JSON by file name."""
    result = {}
    for name in sorted(os.listdir(folder)):
        if wanted(name):
            with open(os.path.join(folder, name), 'rb') as f:
                result[name] = view(f.read())
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1, sort_keys=True)
    sys.stdout.write('\n')


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(email.__file__), '..', 'test', 'test_email', 'data')
    dump(folder, lambda name: name.startswith('msg_') and name.endswith('.txt'), expected)


if __name__ == '__main__':
    main()
