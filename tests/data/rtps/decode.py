#!/usr/bin/env python3
"""Writes tshark's decode of the RTPS fields of a capture as one line per
message header and per submessage:

  <frame> <message> header vendor=0x0110 version=0x0201 src=0110030c...
  <frame> <message> <index> id=0x15 flags=0x05 otnh=248 rd=0x000004c7 ...

Fields appear in the order tshark shows them inside the submessage; a field
that occurs twice (first and last sequence number) appears twice. Only the
fields the replay test compares are kept.
  decode.py capture.pcap > capture.fields
"""
import subprocess
import sys
import xml.etree.ElementTree as ET

# tshark field -> short name, and how to take its value.
FIELDS = {
    "rtps.sm.flags": ("flags", "show"),
    "rtps.sm.octetsToNextHeader": ("otnh", "show"),
    "rtps.sm.rdEntityId": ("rd", "show"),
    "rtps.sm.wrEntityId": ("wr", "show"),
    "rtps.sm.seqNumber": ("sn", "show"),
    "rtps.bitmap.num_bits": ("bits", "show"),
    "rtps.bitmap": ("bitmap", "bitstring"),
    "rtps.fragment_number.base32": ("fragbase", "show"),
    "rtps.fragment_number.num_bits": ("fragbits", "show"),
    "rtps.acknack.count": ("count", "show"),
    "rtps.heartbeat_count": ("count", "show"),
    "rtps.nack_frag.count": ("count", "show"),
    "rtps.heartbeat_frag.count": ("count", "show"),
    "rtps.heartbeat_frag.number": ("lastfrag", "show"),
    "rtps.data_frag.number": ("fragstart", "show"),
    "rtps.data_frag.num_fragments": ("frags", "show"),
    "rtps.data_frag.size": ("fragsize", "show"),
    "rtps.data_frag.sample_size": ("samplesize", "show"),
    "rtps.octets_to_inline_qos": ("otiq", "show"),
    "rtps.guidPrefix.dst": ("dst", "value"),
    "rtps.info_ts.timestamp": ("ts", "value"),
}


def value(field, how):
    if how == "bitstring":
        shown = field.get("showname", "")
        return shown.split(": ", 1)[1] if ": " in shown else ""
    return field.get(how, "")


# The groups inside a submessage whose fields belong to it; inline QoS,
# serialized data and the topic information tshark adds are left out.
GROUPS = ("readerSNState", "gapList", "fragmentNumberState")


def submessage_fields(sm):
    out = []
    for child in sm:
        name = child.get("name")
        fields = [child]
        if not name and child.get("show") in GROUPS:
            fields = list(child)
        for f in fields:
            if f.get("name") in FIELDS:
                short, how = FIELDS[f.get("name")]
                out.append(f"{short}={value(f, how)}")
    return out


def main(path):
    pdml = subprocess.run(["tshark", "-r", path, "-T", "pdml"], check=True,
                          capture_output=True).stdout
    root = ET.fromstring(pdml)
    for packet in root.iter("packet"):
        frame = next(f.get("show") for f in packet.iter("field") if f.get("name") == "frame.number")
        for message, proto in enumerate((p for p in packet.findall("proto") if p.get("name") == "rtps"), 1):
            header = {f.get("name"): f for f in proto if f.get("name")}
            print(f"{frame} {message} header vendor={header['rtps.vendorId'].get('show')} "
                  f"version={header['rtps.version'].get('show')} "
                  f"src={header['rtps.guidPrefix.src'].get('value')}")
            index = 0
            for sm in proto:
                if sm.get("name") != "rtps.sm.id":
                    continue
                index += 1
                print(" ".join([f"{frame} {message} {index} id={sm.get('show')}"] + submessage_fields(sm)))


if __name__ == "__main__":
    main(sys.argv[1])
