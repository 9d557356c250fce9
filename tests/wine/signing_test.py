#!/usr/bin/env python3
"""The build's signing step (cmake/SignFile.cmake) on the built program,
setup.exe and MSI, with a throw-away code-signing certificate made here: each
signed copy passes `osslsigncode verify` against that certificate, the
password never shows in the step's output, a wrong password fails the step
and leaves the file as it was, and the build's own files, made without a
certificate, carry no signature.

usage: signing_test.py --cmake CMAKE --sign-script PATH --osslsigncode PATH --openssl PATH
                       FILE...
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(*command):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          errors="replace")


def make_certificate(openssl, work, password):
    """A self-signed certificate for code signing, with its key, as PKCS#12
    sealed with `password` (read from a file), and as PEM for verifying."""
    key, pem, pfx = work / "key.pem", work / "certificate.pem", work / "certificate.pfx"
    password_file = work / "password.txt"
    password_file.write_text(password + "\n")
    made = run(openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
               "-subj", "/CN=Throw-away test signer", "-keyout", key, "-out", pem,
               "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature")
    if not check(made.returncode == 0, f"openssl req failed: {made.stderr}"):
        return None
    sealed = run(openssl, "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", pfx,
                 "-passout", f"file:{password_file}")
    if not check(sealed.returncode == 0, f"openssl pkcs12 failed: {sealed.stderr}"):
        return None
    return pem, pfx, password_file


def sign(args, file, pfx, password_file):
    return run(args.cmake, f"-DFILE={file}", f"-DOSSLSIGNCODE={args.osslsigncode}",
               f"-DCERTIFICATE={pfx}", f"-DPASSWORD_FILE={password_file}",
               "-DDESCRIPTION=Throw-away test", "-P", args.sign_script)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cmake", "--sign-script", "--osslsigncode", "--openssl"):
        parser.add_argument(option, required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    password = "throw-away-Pa55word"
    with tempfile.TemporaryDirectory() as temp:
        work = Path(temp)
        made = make_certificate(args.openssl, work, password)
        if made:
            pem, pfx, password_file = made
            wrong = work / "wrong.txt"
            wrong.write_text("not the password\n")
            for built in map(Path, args.files):
                unsigned = run(args.osslsigncode, "verify", "-in", built)
                check(unsigned.returncode != 0,
                      f"{built.name}: the build without a certificate signed it")
                copy = work / built.name
                shutil.copyfile(built, copy)
                refused = sign(args, copy, pfx, wrong)
                check(refused.returncode != 0, f"{built.name}: signed with a wrong password")
                check(copy.read_bytes() == built.read_bytes(),
                      f"{built.name}: a failed signing changed the file")
                signed = sign(args, copy, pfx, password_file)
                output = signed.stdout + signed.stderr
                check(signed.returncode == 0, f"{built.name}: signing failed: {output}")
                check(password not in output, f"{built.name}: the password shows in {output!r}")
                verified = run(args.osslsigncode, "verify", "-CAfile", pem, "-in", copy)
                check(verified.returncode == 0 and
                      "Signature verification: ok" in verified.stdout,
                      f"{built.name}: osslsigncode verify said {verified.stdout[-1500:]} "
                      f"{verified.stderr[-500:]}")
                print(f"{'ok' if verified.returncode == 0 else 'FAIL'}: {built.name}")
    for failure in failures:
        print(f"    {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
