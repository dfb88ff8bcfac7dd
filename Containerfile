# An image with the Debian package installed, as a user builds one:
#
#   podman build -t echosweep .     (beside a built echosweep_*.deb)
#   echo 192.0.2.1 | podman run -i --rm --cap-add NET_RAW echosweep
#
# The package is copied in, installed and removed in one RUN, so that the
# postinst's cap_net_raw=p is set in the same layer as the file: a file
# capability is held in an extended attribute, which a later layer's copy
# of the file would lose. The build needs SETFCAP, which Docker's and
# Podman's defaults hold; without it the postinst falls back to
# set-user-ID root and says so. BASE is any Debian 12 image
# (--build-arg BASE=...).
ARG BASE=debian:12
FROM ${BASE}
COPY echosweep_*.deb /tmp/
RUN apt-get update && \
    apt-get install -y --no-install-recommends /tmp/echosweep_*.deb && \
    rm -f /tmp/echosweep_*.deb && \
    rm -rf /var/lib/apt/lists/*
ENTRYPOINT ["/usr/bin/echosweep"]
