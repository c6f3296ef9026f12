#!/usr/bin/env bash
# The test PKI of the simulated cards, generated with openssl whenever a card environment starts.
# No private key of it is ever committed.
#
#   make-pki.sh ca DIR
#       two root CAs and an intermediate CA under each (root1, int1, root2, int2: .key .pem .der),
#       empty CRLs of root1, root2 and int1 (root1.crl, root2.crl, int1.crl); each intermediate
#       names its root's CRL beside CARDSIM_CRL_URL as its distribution point.
#   make-pki.sh ee CADIR OUTDIR ROLE TYPE SERIAL GIVEN SURNAME [critical-ext]
#       an end-entity key and certificate issued by int1: OUTDIR/ROLE.key (PKCS #8 PEM), ROLE.pem,
#       ROLE.der. ROLE is auth (digitalSignature) or sign/sign2 (nonRepudiation); TYPE is rsa2048,
#       rsa3072, p256, p384 or rsapss2048.
#
# With CARDSIM_KEY_POOL set, each key is made once in that folder and copied from there: the CA
# keys by name, an end-entity key by $CARDSIM_KEY_NAME (else its folder's name and role) and type,
# e.g. key3-rsa3072.key. The certificates are still issued afresh. The test fixtures share one
# pool, as RSA keys take seconds to make.
set -euo pipefail

CRL_URL=${CARDSIM_CRL_URL:-http://127.0.0.1:9081/crl/int1.crl}
OCSP_URL=${CARDSIM_OCSP_URL:-http://127.0.0.1:9082/ocsp}

newkey() { # TYPE OUT
    case "$1" in
    rsa2048) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$2" 2>/dev/null ;;
    rsa3072) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$2" 2>/dev/null ;;
    rsapss2048) openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out "$2" 2>/dev/null ;;
    p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$2" 2>/dev/null ;;
    p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$2" 2>/dev/null ;;
    *) echo "make-pki: unknown key type $1" >&2; exit 2 ;;
    esac
    chmod 600 "$2"
}

genkey() { # TYPE OUT NAME: a new key, or the pool's key NAME of TYPE
    if [ -z "${CARDSIM_KEY_POOL:-}" ]; then
        newkey "$1" "$2"
        return
    fi
    local pooled=$CARDSIM_KEY_POOL/$3-$1.key
    if [ ! -f "$pooled" ]; then
        mkdir -p "$CARDSIM_KEY_POOL"
        chmod 700 "$CARDSIM_KEY_POOL"
        # Fixtures start side by side: one makes the key while the others wait for it.
        (
            flock 9
            if [ ! -f "$pooled" ]; then
                newkey "$1" "$pooled.new"
                mv "$pooled.new" "$pooled"
            fi
        ) 9>"$pooled.lock"
    fi
    cp "$pooled" "$2"
    chmod 600 "$2"
}

ca_ext() { # N: the intermediate under root N
    cat <<EXT
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[int]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints = URI:${CRL_URL%/*}/root$1.crl
EXT
}

empty_crl() { # DIR NAME: an empty CRL of the CA NAME, DIR/NAME.crl (DER)
    local conf
    conf=$(mktemp)
    cat >"$conf" <<EXT
[ca]
database = $1/$2.index.txt
crlnumber = $1/$2.crlnumber
default_md = sha256
default_crl_days = 30
EXT
    : >"$1/$2.index.txt"
    echo 01 >"$1/$2.crlnumber"
    openssl ca -gencrl -config "$conf" -name ca -keyfile "$1/$2.key" -cert "$1/$2.pem" \
        -out "$1/$2.crl.pem" 2>/dev/null && openssl crl -in "$1/$2.crl.pem" -outform DER -out "$1/$2.crl"
    rm -f "$conf"
}

make_ca() {
    local dir=$1 ext
    mkdir -p "$dir"
    ext=$(mktemp)
    for n in 1 2; do
        ca_ext "$n" >"$ext"
        genkey rsa2048 "$dir/root$n.key" "ca-root$n"
        openssl req -new -x509 -key "$dir/root$n.key" -out "$dir/root$n.pem" -days 3650 -sha256 \
            -subj "/C=FI/O=Velmora Test/CN=Velmora Test Root CA $n" -extensions ca -config "$ext" 2>/dev/null
        genkey rsa2048 "$dir/int$n.key" "ca-int$n"
        openssl req -new -key "$dir/int$n.key" -out "$dir/int$n.csr" \
            -subj "/C=FI/O=Velmora Test/CN=Velmora Test Citizen CA $n" 2>/dev/null
        openssl x509 -req -in "$dir/int$n.csr" -CA "$dir/root$n.pem" -CAkey "$dir/root$n.key" \
            -CAcreateserial -out "$dir/int$n.pem" -days 3650 -sha256 -extfile "$ext" -extensions int 2>/dev/null
        rm -f "$dir/int$n.csr"
        openssl x509 -in "$dir/root$n.pem" -outform DER -out "$dir/root$n.der"
        openssl x509 -in "$dir/int$n.pem" -outform DER -out "$dir/int$n.der"
        empty_crl "$dir" "root$n"
    done
    rm -f "$ext"
    # An empty CRL of the issuing CA, for revocation checks served by tests.
    empty_crl "$dir" int1
}

make_ee() {
    local ca=$1 out=$2 role=$3 type=$4 serial=$5 given=$6 surname=$7 extra=${8:-} ext usage eku
    mkdir -p "$out"
    genkey "$type" "$out/$role.key" "${CARDSIM_KEY_NAME:-$(basename "$out")-$role}"
    case "$role:$type" in
    auth:p*) usage="critical, digitalSignature, keyAgreement"; eku="clientAuth, emailProtection" ;;
    auth:*) usage="critical, digitalSignature, keyEncipherment, dataEncipherment"; eku="clientAuth, emailProtection" ;;
    *) usage="critical, nonRepudiation"; eku="" ;;
    esac
    ext=$(mktemp)
    {
        echo "[ee]"
        echo "basicConstraints = CA:FALSE"
        echo "keyUsage = $usage"
        [ -n "$eku" ] && echo "extendedKeyUsage = $eku"
        echo "subjectKeyIdentifier = hash"
        echo "authorityKeyIdentifier = keyid:always"
        echo "crlDistributionPoints = URI:$CRL_URL"
        echo "authorityInfoAccess = OCSP;URI:$OCSP_URL"
        echo "certificatePolicies = 1.2.246.517.1.10.1"
        if [ "$extra" = critical-ext ]; then
            echo "1.3.6.1.4.1.55555.7.1 = critical, ASN1:UTF8String:velmora-test"
        fi
    } >"$ext"
    openssl req -new -key "$out/$role.key" -out "$out/$role.csr" -utf8 \
        -subj "/C=FI/serialNumber=$serial/SN=$surname/GN=$given/CN=$surname $given $serial" 2>/dev/null
    openssl x509 -req -in "$out/$role.csr" -CA "$ca/int1.pem" -CAkey "$ca/int1.key" -CAcreateserial \
        -out "$out/$role.pem" -days 1825 -sha256 -extfile "$ext" -extensions ee 2>/dev/null
    openssl x509 -in "$out/$role.pem" -outform DER -out "$out/$role.der"
    rm -f "$out/$role.csr" "$ext"
}

case "${1:-}" in
ca) [ $# -eq 2 ] || { sed -n '2,14p' "$0" >&2; exit 2; }; make_ca "$2" ;;
ee) [ $# -ge 8 ] || { sed -n '2,14p' "$0" >&2; exit 2; }; shift; make_ee "$@" ;;
*) sed -n '2,14p' "$0" >&2; exit 2 ;;
esac
