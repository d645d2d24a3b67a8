#!/usr/bin/env python3
"""Writes demo_video.mp4: the stand-in's result video, small and playable by any system player.

Three seconds of 96x64 H.264 (Baseline, no entropy coder tricks): every second opens with an
uncompressed intra picture (I_PCM macroblocks) of a coloured bar on a dark ground, followed by
pictures that repeat it (all macroblocks skipped). No encoder library is needed, so the file can
be made again anywhere: python3 make_demo_video.py [output]
"""

import struct
import sys

WIDTH, HEIGHT, FPS, SECONDS = 96, 64, 10, 3
MBS_X, MBS_Y = WIDTH // 16, HEIGHT // 16


class Bits:
    def __init__(self):
        self.bits = []

    def u(self, n, value):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def ue(self, value):
        code = value + 1
        length = code.bit_length()
        self.u(length - 1, 0)
        self.u(length, code)

    def se(self, value):
        self.ue(2 * value - 1 if value > 0 else -2 * value)

    def align_zero(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def trailing(self):
        self.bits.append(1)
        self.align_zero()

    def raw(self, data):
        assert len(self.bits) % 8 == 0
        for byte in data:
            self.u(8, byte)

    def bytes(self):
        assert len(self.bits) % 8 == 0
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            value = 0
            for bit in self.bits[i:i + 8]:
                value = (value << 1) | bit
            out.append(value)
        return bytes(out)


def nal(ref_idc, kind, rbsp):
    out = bytearray([(ref_idc << 5) | kind])
    zeros = 0
    for byte in rbsp:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def sps():
    b = Bits()
    b.u(8, 66)  # Baseline
    b.u(8, 0)
    b.u(8, 30)  # level 3.0
    b.ue(0)  # seq_parameter_set_id
    b.ue(0)  # log2_max_frame_num_minus4
    b.ue(2)  # pic_order_cnt_type
    b.ue(1)  # max_num_ref_frames
    b.u(1, 0)  # gaps_in_frame_num_value_allowed_flag
    b.ue(MBS_X - 1)
    b.ue(MBS_Y - 1)
    b.u(1, 1)  # frame_mbs_only_flag
    b.u(1, 1)  # direct_8x8_inference_flag
    b.u(1, 0)  # frame_cropping_flag
    b.u(1, 0)  # vui_parameters_present_flag
    b.trailing()
    return nal(3, 7, b.bytes())


def pps():
    b = Bits()
    b.ue(0)
    b.ue(0)
    b.u(1, 0)  # CAVLC
    b.u(1, 0)
    b.ue(0)  # one slice group
    b.ue(0)
    b.ue(0)
    b.u(1, 0)
    b.u(2, 0)
    b.se(0)
    b.se(0)
    b.se(0)
    b.u(1, 1)  # deblocking_filter_control_present_flag
    b.u(1, 0)
    b.u(1, 0)
    b.trailing()
    return nal(3, 8, b.bytes())


def picture(second):
    """Y, Cb, Cr planes: a bar that moves right each second, its colour changing."""
    colours = [(82, 90, 240), (145, 54, 34), (41, 240, 110)]  # YCbCr: red, green, blue
    ground = (40, 128, 128)
    bar_x = 8 + second * 28
    y = [[ground[0]] * WIDTH for _ in range(HEIGHT)]
    cb = [[ground[1]] * (WIDTH // 2) for _ in range(HEIGHT // 2)]
    cr = [[ground[2]] * (WIDTH // 2) for _ in range(HEIGHT // 2)]
    colour = colours[second % len(colours)]
    for row in range(16, 48):
        for col in range(bar_x, bar_x + 24):
            y[row][col] = colour[0]
            cb[row // 2][col // 2] = colour[1]
            cr[row // 2][col // 2] = colour[2]
    return y, cb, cr


def intra_slice(frame_num, idr, second):
    y, cb, cr = picture(second)
    b = Bits()
    b.ue(0)  # first_mb_in_slice
    b.ue(7)  # I, every slice
    b.ue(0)
    b.u(4, frame_num)
    if idr:
        b.ue(0)  # idr_pic_id
        b.u(1, 0)
        b.u(1, 0)
    else:
        b.u(1, 0)  # adaptive_ref_pic_marking_mode_flag
    b.se(0)  # slice_qp_delta
    b.ue(1)  # deblocking off
    for mby in range(MBS_Y):
        for mbx in range(MBS_X):
            b.ue(25)  # I_PCM
            b.align_zero()
            samples = bytearray()
            for row in range(16):
                samples += bytes(y[mby * 16 + row][mbx * 16:mbx * 16 + 16])
            for plane in (cb, cr):
                for row in range(8):
                    samples += bytes(plane[mby * 8 + row][mbx * 8:mbx * 8 + 8])
            b.raw(samples)
    b.trailing()
    return nal(3, 5 if idr else 1, b.bytes())


def skipped_slice(frame_num):
    b = Bits()
    b.ue(0)
    b.ue(5)  # P, every slice
    b.ue(0)
    b.u(4, frame_num)
    b.u(1, 0)  # num_ref_idx_active_override_flag
    b.u(1, 0)  # ref_pic_list_modification_flag_l0
    b.u(1, 0)  # adaptive_ref_pic_marking_mode_flag
    b.se(0)
    b.ue(1)
    b.ue(MBS_X * MBS_Y)  # mb_skip_run: the whole picture
    b.trailing()
    return nal(2, 1, b.bytes())


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def mp4(samples, sync, sps_nal, pps_nal):
    count = len(samples)
    duration_ms = count * 1000 // FPS
    avcc = box(b"avcC", bytes([1, 66, 0, 30, 0xFF, 0xE1]) + struct.pack(">H", len(sps_nal)) + sps_nal
               + bytes([1]) + struct.pack(">H", len(pps_nal)) + pps_nal)
    avc1 = box(b"avc1", bytes(6) + struct.pack(">H", 1) + bytes(16) + struct.pack(">HH", WIDTH, HEIGHT)
               + struct.pack(">II", 0x480000, 0x480000) + bytes(4) + struct.pack(">H", 1)
               + bytes(32) + struct.pack(">Hh", 0x18, -1) + avcc)
    stsd = full_box(b"stsd", 0, 0, struct.pack(">I", 1) + avc1)
    stts = full_box(b"stts", 0, 0, struct.pack(">III", 1, count, 1))
    stss = full_box(b"stss", 0, 0, struct.pack(">I", len(sync)) + b"".join(struct.pack(">I", s) for s in sync))
    stsc = full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, count, 1))
    stsz = full_box(b"stsz", 0, 0, struct.pack(">II", 0, count) + b"".join(struct.pack(">I", len(s)) for s in samples))

    def moov(chunk_offset):
        stco = full_box(b"stco", 0, 0, struct.pack(">II", 1, chunk_offset))
        stbl = box(b"stbl", stsd + stts + stss + stsc + stsz + stco)
        dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1) + full_box(b"url ", 0, 1, b"")))
        minf = box(b"minf", full_box(b"vmhd", 0, 1, bytes(8)) + dinf + stbl)
        hdlr = full_box(b"hdlr", 0, 0, bytes(4) + b"vide" + bytes(12) + b"VideoHandler\0")
        mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIII", 0, 0, FPS, count) + struct.pack(">HH", 0x55C4, 0))
        mdia = box(b"mdia", mdhd + hdlr + minf)
        tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, duration_ms) + bytes(8)
                        + struct.pack(">hhhh", 0, 0, 0, 0) + MATRIX + struct.pack(">II", WIDTH << 16, HEIGHT << 16))
        trak = box(b"trak", tkhd + mdia)
        mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, 1000, duration_ms) + struct.pack(">IH", 0x10000, 0x100)
                        + bytes(10) + MATRIX + bytes(24) + struct.pack(">I", 2))
        return box(b"moov", mvhd + trak)

    ftyp = box(b"ftyp", b"mp42" + struct.pack(">I", 0) + b"mp42isomavc1")
    size = len(moov(0))
    data = b"".join(samples)
    return ftyp + moov(len(ftyp) + size + 8) + box(b"mdat", data)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "demo_video.mp4"
    sps_nal, pps_nal = sps(), pps()
    samples, sync = [], []
    for index in range(FPS * SECONDS):
        frame_num = index % 16
        if index % FPS == 0:
            access_unit = intra_slice(frame_num, index == 0, index // FPS)
            if index == 0:
                sync.append(1)
        else:
            access_unit = skipped_slice(frame_num)
        samples.append(struct.pack(">I", len(access_unit)) + access_unit)
    with open(output, "wb") as out:
        out.write(mp4(samples, sync, sps_nal, pps_nal))


if __name__ == "__main__":
    main()
