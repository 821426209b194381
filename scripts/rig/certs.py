"""Test certificates for the loopback rig, made with the openssl command at every start.

Layout under <dir>:
  ca.pem / ca.key                  the test CA that the program under test trusts
  server.pem / server.key          valid for localhost and 127.0.0.1
  wronghost.pem / wronghost.key    signed by the CA, but only for wrong-host.orvelle.test
  expired.pem / expired.key        right host names, validity ended in 2021
  untrusted-ca.pem, untrusted.pem / untrusted.key
                                   right host names, signed by a CA nobody trusts
Each *.pem of a server holds the leaf followed by its CA, as a server sends it.
"""

import os
import subprocess
from pathlib import Path

_CA_CONF = """\
[ ca ]
default_ca = rig_ca

[ rig_ca ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = rig_policy
unique_subject = no
copy_extensions = none

[ rig_policy ]
commonName = supplied

[ req ]
distinguished_name = rig_dn
prompt = no

[ rig_dn ]
CN = unused

[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ server_ext ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @alt_names_{alt}
"""

_ALT_NAMES = {
    "good": ["DNS.1 = localhost", "IP.1 = 127.0.0.1", "IP.2 = ::1"],
    "wrong": ["DNS.1 = wrong-host.orvelle.test"],
}


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def _new_key(path, cwd):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(path), cwd=cwd)
    os.chmod(path, 0o600)


def _make_ca(work, name, subject):
    cadir = work / name
    (cadir / "issued").mkdir(parents=True)
    (cadir / "index.txt").write_text("")
    (cadir / "serial").write_text(os.urandom(8).hex().upper() + "\n")
    _new_key(cadir / "ca.key", work)
    _openssl("req", "-new", "-x509", "-key", str(cadir / "ca.key"), "-out", str(cadir / "ca.pem"),
             "-days", "3650", "-subj", subject, "-config", str(_write_conf(cadir, "good")),
             "-extensions", "ca_ext", cwd=work)
    return cadir


def _write_conf(cadir, alt):
    conf = cadir / f"openssl-{alt}.cnf"
    if not conf.exists():
        text = _CA_CONF.format(dir=cadir, alt=alt)
        for key, names in _ALT_NAMES.items():
            text += f"\n[ alt_names_{key} ]\n" + "\n".join(names) + "\n"
        conf.write_text(text)
    return conf


def _issue(work, cadir, out, cn, alt, startdate=None, enddate=None, days="825"):
    key = out.with_suffix(".key")
    csr = out.with_suffix(".csr")
    leaf = out.with_suffix(".leaf.pem")
    _new_key(key, work)
    _openssl("req", "-new", "-key", str(key), "-out", str(csr), "-subj", f"/CN={cn}", cwd=work)
    args = ["ca", "-batch", "-notext", "-config", str(_write_conf(cadir, alt)), "-extensions", "server_ext",
            "-keyfile", str(cadir / "ca.key"), "-cert", str(cadir / "ca.pem"), "-in", str(csr), "-out", str(leaf)]
    if startdate:
        args += ["-startdate", startdate, "-enddate", enddate]
    else:
        args += ["-days", days]
    _openssl(*args, cwd=work)
    out.write_bytes(leaf.read_bytes() + (cadir / "ca.pem").read_bytes())
    csr.unlink()
    leaf.unlink()


def make_all(directory):
    work = Path(directory)
    work.mkdir(parents=True, exist_ok=True)
    ca = _make_ca(work, "ca-work", "/O=Orvelle test rig/CN=Orvelle Test CA")
    other = _make_ca(work, "untrusted-work", "/O=Nobody/CN=Untrusted Test CA")
    (work / "ca.pem").write_bytes((ca / "ca.pem").read_bytes())
    (work / "untrusted-ca.pem").write_bytes((other / "ca.pem").read_bytes())
    _issue(work, ca, work / "server.pem", "localhost", "good")
    _issue(work, ca, work / "wronghost.pem", "wrong-host.orvelle.test", "wrong")
    _issue(work, ca, work / "expired.pem", "localhost", "good",
           startdate="20200101000000Z", enddate="20210101000000Z")
    _issue(work, other, work / "untrusted.pem", "localhost", "good")
    return {
        "ca": str(work / "ca.pem"),
        "server": (str(work / "server.pem"), str(work / "server.key")),
        "wronghost": (str(work / "wronghost.pem"), str(work / "wronghost.key")),
        "expired": (str(work / "expired.pem"), str(work / "expired.key")),
        "untrusted": (str(work / "untrusted.pem"), str(work / "untrusted.key")),
    }


if __name__ == "__main__":
    import sys
    print(make_all(sys.argv[1]))
