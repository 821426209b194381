#!/usr/bin/python3
"""Broken mail opens whole in the reader: a forwarded message whose inner message reuses the outer
boundary lists one attachment (the forwarded message), not the file inside it, and a named HTML
body inside related inside alternative is the body, not a file."""
import orvelle_e2e as e2e

FORWARDED = (
    "From: Ines Ferreira <ines@example.org>\r\n"
    "To: me@orvelle.test\r\n"
    "Subject: Forwarded minutes\r\n"
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
    "Message-ID: <e2e.forwarded@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "See the forwarded message.\r\n"
    "--XX\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: b@example.com\r\n"
    "Subject: inner\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Inner text of the forwarded message.\r\n"
    "--XX\r\n"
    "Content-Type: application/pdf; name=\"inner-minutes.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"inner-minutes.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--XX--\r\n"
    "--XX--\r\n")

NAMED_HTML = (
    "From: Ines Ferreira <ines@example.org>\r\n"
    "To: me@orvelle.test\r\n"
    "Subject: Harbour newsletter\r\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <e2e.related@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Plain version\r\n"
    "--alt\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html; charset=utf-8; name=\"newsletter-body.html\"\r\n"
    "\r\n"
    "<p>HTML version <img src=\"cid:logo\"></p>\r\n"
    "--rel\r\n"
    "Content-Type: image/png; name=\"harbour-logo.png\"\r\n"
    "Content-ID: <logo>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--rel--\r\n"
    "--alt--\r\n")


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, FORWARDED.encode("utf-8"))
    s.rig.append(user, NAMED_HTML.encode("utf-8"))
    s.seed_account(user, display_name="Journey")
    s.start_app()

    s.click(s.wait_for(contains="Harbour newsletter", timeout=60, what="the newsletter in the list"))
    s.wait_for(contains="harbour-logo.png", timeout=60, what="the newsletter's image among the attachments")
    e2e.check(s.find(contains="Attachments (1)") is not None, "the newsletter lists more than its image")
    e2e.check(not s.find(contains="newsletter-body.html"), "the HTML body is listed as an attachment")

    s.click(s.wait_for(contains="Forwarded minutes", what="the forwarded message in the list"))
    # Named by its Subject, as a file of mail.
    s.wait_for(contains="inner.eml", timeout=60, what="the forwarded message among the attachments")
    e2e.check(s.find(contains="Attachments (1)") is not None, "the forwarded message is not one attachment")
    e2e.check(not s.find(contains="inner-minutes.pdf"), "the forwarded message's own file is listed as the outer's")


e2e.run(journey)
