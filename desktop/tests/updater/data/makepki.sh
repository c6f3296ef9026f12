#!/bin/sh
# Test material of the updater tests, made fresh in the folder given: TLS CAs and server
# certificates for the local update service, code-signing CAs and signers, and installer packages
# (Windows Installer databases made with msibuild) signed with osslsigncode.
#
# The material is made in a new folder beside the given one, which then takes its place: a second
# run (osslsigncode writes no file that exists) starts from nothing, and a run that fails leaves
# no half-made folder behind.
set -eu
out=${1%/}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
work=$(mktemp -d "$out.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[server]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
[wrongname]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:update.example
[codesign]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
CNF

ca() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3 -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() { # name subject ca extension
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" \
        -out "$1.pem" -days 3 -extfile ext.cnf -extensions "$4" 2>/dev/null
}

ca tls-ca "/CN=Update Test TLS CA"
leaf tls-server "/CN=localhost" tls-ca server
leaf wrongname-server "/CN=update.example" tls-ca wrongname
ca other-tls-ca "/CN=Another TLS CA"
leaf other-server "/CN=localhost" other-tls-ca server

ca code-ca "/CN=Update Test Code Signing CA"
leaf maker "/C=FI/O=Velmora Oy/CN=Velmora Oy" code-ca codesign
leaf stranger "/C=FI/O=Someone Else/CN=Someone Else" code-ca codesign
ca foreign-ca "/CN=Foreign Code Signing CA"
leaf foreign "/C=FI/O=Velmora Oy/CN=Velmora Oy" foreign-ca codesign

package() { # file version
    printf 'Property\tValue\ns72\tl0\nProperty\tProperty\nProductVersion\t%s\nManufacturer\tVelmora Oy\n' "$2" > Property.idt
    rm -f "$1"
    msibuild "$1" -s "Velmora ID" "Velmora Oy" ";1033" "{6F1C1D2E-3A4B-4C5D-8E9F-0A1B2C3D4E5F}"
    msibuild "$1" -i Property.idt
}
sign() { # in signer out
    osslsigncode sign -certs "$2.pem" -key "$2.key" -h sha256 -in "$1" -out "$3" >/dev/null
}

package unsigned.msi 4.1.2.0
sign unsigned.msi maker signed.msi
sign unsigned.msi foreign foreign-signed.msi
sign unsigned.msi stranger stranger-signed.msi
package old-unsigned.msi 4.1.0.0
sign old-unsigned.msi maker old-signed.msi
package three-part-unsigned.msi 4.1.1
sign three-part-unsigned.msi maker three-part-signed.msi
rm -f ./*.csr Property.idt .gsf-save-* 2>/dev/null || true
cd /
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
