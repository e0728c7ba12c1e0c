#!/usr/bin/env python3
"""Writes tshark's decode of the DATA an unkeyed writer sent in a capture, one
line per DATA in the capture's order (a repeated DATA once):

  <writer sequence number> <source timestamp as the wire's 8 octets, hex>
  <encapsulation kind> <serialized data after the encapsulation header, hex>
  <submessage: DATA, or DATA_FRAG for a sample whose fragments tshark showed
  whole, written when its last fragment arrived; its timestamp is that
  fragment's>

The source timestamp is the one of the INFO_TS before the DATA in its
message ("-" when none). The writer is an entity id, or "unkeyed" for every
user writer of an unkeyed topic (entity kind 0x03) whose DATA carry data;
the header line names the writer.
  unkeyed_user_data.py capture.pcap 0x00000c03|unkeyed > user_data.tsv
"""
import subprocess
import sys
import xml.etree.ElementTree as ET


def fields_of(sm):
    out = {}
    for f in sm.iter("field"):
        out.setdefault(f.get("name"), f)
    return out


def fragment_line(sm, f, sn, timestamp, fragments):
    """The line of a fragmented sample once tshark showed all its fragments
    ("fragment [i]" of a DATA_FRAG, numbered from its first fragment)."""
    number = int(f["rtps.data_frag.number"].get("show"))
    sample = int(f["rtps.data_frag.sample_size"].get("show"))
    have = fragments.setdefault(sn, {})
    for field in sm.iter("field"):
        show = field.get("show") or ""
        if field.get("name") == "" and show.startswith("fragment ["):
            have[number + int(show[len("fragment ["):-1])] = bytes.fromhex(field.get("value"))
    whole = b"".join(have[n] for n in sorted(have))
    if len(whole) < sample:
        return None
    whole = whole[:sample]
    return (sn, timestamp, "0x" + whole[:2].hex(), whole[4:].hex(), "DATA_FRAG")


def main(path, writer):
    pdml = subprocess.run(["tshark", "-r", path, "-T", "pdml"], check=True,
                          capture_output=True).stdout
    seen = set()
    lines = []
    writers = set()
    fragments = {}  # sequence number -> {fragment number: bytes}
    for packet in ET.fromstring(pdml).iter("packet"):
        for proto in (p for p in packet.findall("proto") if p.get("name") == "rtps"):
            timestamp = "-"
            for sm in proto:
                if sm.get("name") != "rtps.sm.id":
                    continue
                f = fields_of(sm)
                if sm.get("show") == "0x09":
                    ts = f.get("rtps.info_ts.timestamp")
                    timestamp = ts.get("value") if ts is not None else "-"
                    continue
                if sm.get("show") not in ("0x15", "0x16"):
                    continue
                wr = f.get("rtps.sm.wrEntityId")
                if wr is None:
                    continue
                wid = int(wr.get("show"), 16)
                if writer == "unkeyed":
                    if wid & 0xFF != 0x03 or f.get("rtps.issueData") is None:
                        continue
                elif wid != int(writer, 16):
                    continue
                writers.add(wid)
                sn = f["rtps.sm.seqNumber"].get("show")
                if sm.get("show") == "0x16":
                    line = fragment_line(sm, f, sn, timestamp, fragments)
                    if line is not None and line not in seen:
                        seen.add(line)
                        lines.append(line)
                    continue
                kind = f.get("rtps.param.serialize.encap_kind")
                data = f.get("rtps.issueData")
                line = (sn, timestamp, kind.get("show") if kind is not None else "-",
                        data.get("value") if data is not None else "-", "DATA")
                if line not in seen:
                    seen.add(line)
                    lines.append(line)
    print("# writer " + ",".join("0x%08x" % w for w in sorted(writers)))
    print("# writer sequence number\tsource timestamp\tencapsulation kind\tserialized data"
          "\tsubmessage")
    for line in lines:
        print("\t".join(line))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
