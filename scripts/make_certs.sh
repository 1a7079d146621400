#!/usr/bin/env bash
# Makes the test authority, the sandbox's certificate (and an RSA one) and the faulty
# certificates that the transport tests present (expired, not yet valid, another host,
# self-signed, unknown authority). Run at build time; nothing here is ever committed.
# usage: make_certs.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_certs.sh OUTDIR}
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1" 2>/dev/null; }
rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

authority() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}

# issue NAME CA SAN START END [USAGE]: a certificate signed by CA with the given dates
# (openssl's YYMMDDHHMMSSZ form), for a server unless USAGE says clientAuth.
issue() {
  local name=$1 ca=$2 san=$3 start=$4 end=$5 usage=${6:-serverAuth}
  ${keygen:-key} "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=${san#*:}" -out "$work/$name.csr" 2>/dev/null
  : > "$work/index.txt"
  cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
x509_extensions = server_ext
[ any ]
commonName = supplied
[ server_ext ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = $usage
subjectAltName = $san
CNF
  openssl rand -hex 8 > "$work/serial"
  openssl ca -batch -config "$work/ca.cnf" -cert "$ca.pem" -keyfile "$ca.key" \
    -startdate "$start" -enddate "$end" -notext -in "$work/$name.csr" -out "$name.pem" 2>/dev/null
}

now=$(date -u -d '-1 day' +%y%m%d%H%M%SZ)
later=$(date -u -d '+2 years' +%y%m%d%H%M%SZ)
san_local="DNS:localhost,IP:127.0.0.1"

authority ca "/CN=Test_Vemira test authority"
authority other_ca "/CN=Unknown test authority"

issue server ca "$san_local" "$now" "$later"
# An RSA key: a service on TLS 1.0 or 1.1 can then use RSA key exchange, which needs no
# signature of the kind today's OpenSSL refuses under TLS 1.2.
keygen=rsa_key issue server_rsa ca "$san_local" "$now" "$later"
issue expired ca "$san_local" 200101000000Z 210101000000Z
issue notyet ca "$san_local" 490101000000Z 491231000000Z
issue wronghost ca "DNS:other.example" "$now" "$later"
issue unknown other_ca "$san_local" "$now" "$later"

# Client certificates for the mutual-TLS tests: one the sandbox accepts, an expired one, one
# from another authority, and the good key again behind a passphrase.
san_client="DNS:vemira-tester"
issue client ca "$san_client" "$now" "$later" clientAuth
issue client_expired ca "$san_client" 200101000000Z 210101000000Z clientAuth
issue client_other other_ca "$san_client" "$now" "$later" clientAuth
openssl pkey -in client.key -aes256 -passout pass:secret -out client_locked.key 2>/dev/null

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days 730 -subj "/CN=localhost" \
  -addext "subjectAltName=$san_local" -out selfsigned.pem 2>/dev/null

rm -f ca.key other_ca.key other_ca.pem
