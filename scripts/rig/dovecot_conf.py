"""Configuration of one private Dovecot instance for the loopback rig.

Everything Dovecot writes (sockets, state, logs, mail) lives in the run folder, and it listens on
127.0.0.1 only. Run as root, mail processes run as nobody (Dovecot refuses mail access as root) and
the internal/login processes use Debian's dovecot/dovenull users; run as anyone else, every
process is that user.
"""

import grp
import os
import pwd

# Special-use folders every rig user gets, created and subscribed on first login.
SPECIAL_FOLDERS = [
    ("Sent", r"\Sent"),
    ("Drafts", r"\Drafts"),
    ("Trash", r"\Trash"),
    ("Junk", r"\Junk"),
    ("Archive", r"\Archive"),
]
# A non-ASCII folder that is not special-use (travels as modified UTF-7).
EXTRA_FOLDERS = ["草稿箱"]
# Special-use folders under names that say nothing of their use, there only for the users whose
# tests create them.
SPECIAL_ON_CREATE = [("Outgoing", r"\Sent")]


def process_identity():
    """(internal user, internal group, login user, mail uid, mail gid) for the current caller."""
    uid = os.getuid()
    if uid == 0:
        nobody = pwd.getpwnam("nobody")
        return "dovecot", "dovecot", "dovenull", nobody.pw_uid, nobody.pw_gid
    me = pwd.getpwuid(uid).pw_name
    return me, grp.getgrgid(os.getgid()).gr_name, me, uid, os.getgid()


def home_of(mail_root, user):
    local, _, domain = user.partition("@")
    return os.path.join(mail_root, domain or "local", local)


def write_users(path, users, mail_root):
    """passwd-file with plain-text passwords (user:{PLAIN}pass:uid:gid::home::); creates the homes."""
    _, _, _, uid, gid = process_identity()
    lines = []
    for user, password in users:
        home = home_of(mail_root, user)
        if not os.path.isdir(home):
            os.makedirs(os.path.dirname(home), mode=0o755, exist_ok=True)
            os.mkdir(home, 0o700)
            if os.getuid() == 0:
                os.chown(home, uid, gid)
        lines.append(f"{user}:{{PLAIN}}{password}:{uid}:{gid}::{home}::")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(tmp, 0o640 if os.getuid() == 0 else 0o600)
    if os.getuid() == 0:
        os.chown(tmp, 0, grp.getgrnam("dovecot").gr_gid)
    os.replace(tmp, path)


# What the basic instance offers after login: Dovecot's own list without CONDSTORE, QRESYNC, MOVE,
# SPECIAL-USE (and NOTIFY, which needs them), so clients take their fallback paths (FLAGS fetches,
# COPY + STORE + UID EXPUNGE, folder types from names).
BASIC_CAPABILITY = (
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
    "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS "
    "LIST-EXTENDED I18NLEVEL=1 ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY LITERAL+"
)


def rawlog_dir(run_dir):
    """Per-user protocol logs: Dovecot writes one .in/.out pair per logged-in IMAP session into
    RAWLOG/<user>/ when that folder exists (fixture rawlog creates it), and nothing otherwise."""
    return os.path.join(run_dir, "logs", "rawlog")


def generate(*, run_dir, base_dir, users_file, cert, key, ports, instance, basic=False):
    """Returns the text of dovecot.conf. ports: dict with 'tls', 'starttls', 'plain'.

    basic: the second instance over the same users and mail, without CONDSTORE, MOVE and
    SPECIAL-USE (no special-use attributes on the folders either); it logs to dovecot-basic.log
    and keeps its sockets and state apart."""
    internal, group, login, uid, _ = process_identity()
    dh = "/usr/share/dovecot/dh.pem"
    root = os.getuid() == 0
    mailboxes = []
    for name, use in SPECIAL_FOLDERS:
        if basic:
            mailboxes.append(f"  mailbox {name} {{\n    auto = subscribe\n  }}")
        else:
            mailboxes.append(f"  mailbox {name} {{\n    special_use = {use}\n    auto = subscribe\n  }}")
    for name in EXTRA_FOLDERS:
        mailboxes.append(f'  mailbox "{name}" {{\n    auto = subscribe\n  }}')
    if not basic:
        for name, use in SPECIAL_ON_CREATE:
            mailboxes.append(f"  mailbox {name} {{\n    special_use = {use}\n  }}")
    mailbox_text = "\n".join(mailboxes)
    chroot = "" if root else "\n  chroot ="
    suffix = "-basic" if basic else ""
    capability = f"imap_capability = {BASIC_CAPABILITY}\n" if basic else ""
    return f"""# Generated for one rig run; do not edit.
instance_name = {instance}
base_dir = {base_dir}
state_dir = {run_dir}/dovecot/state{suffix}
protocols = imap
listen = 127.0.0.1
shutdown_clients = yes
version_ignore = yes

log_path = {run_dir}/logs/dovecot{suffix}.log
info_log_path = {run_dir}/logs/dovecot{suffix}.log
debug_log_path = {run_dir}/logs/dovecot{suffix}.log
auth_verbose = yes

default_internal_user = {internal}
default_internal_group = {group}
default_login_user = {login}
first_valid_uid = {uid}
last_valid_uid = {uid}
first_valid_gid = 0

ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
{"ssl_dh = <" + dh if os.path.exists(dh) else ""}

# Loopback tests log in over the plain port too.
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
auth_cache_size = 0

passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {users_file}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {users_file}
}}

mail_location = maildir:~/Maildir
mail_fsync = never
mail_max_userip_connections = 1000
mailbox_idle_check_interval = 1 secs
imap_idle_notify_interval = 1 mins
{capability}
protocol imap {{
  rawlog_dir = {rawlog_dir(run_dir)}/%u
}}

namespace inbox {{
  inbox = yes
  separator = /
{mailbox_text}
}}

service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {ports['plain']}
  }}
  inet_listener imap_starttls {{
    address = 127.0.0.1
    port = {ports['starttls']}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {ports['tls']}
    ssl = yes
  }}{chroot}
  process_min_avail = 1
}}
service imap {{
  process_limit = 256
}}
service auth {{
  unix_listener auth-userdb {{
    mode = 0600
  }}
}}
service stats {{
  inet_listener http {{
    port = 0
  }}
}}
service doveadm {{
  inet_listener {{
    port = 0
  }}
}}
"""
