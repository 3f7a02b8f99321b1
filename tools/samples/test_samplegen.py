"""Checks of the sample generator: MRZ and identity-number arithmetic, determinism, geometry."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import datetime as dt  # noqa: E402

from samplegen import cli, identity  # noqa: E402


def _load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Arithmetic(unittest.TestCase):
    def test_td3_matches_the_published_specimen(self):
        _, line2 = identity.td3_mrz("ERIKSSON", "ANNA MARIA", "L898902C3", "UTO",
                                    dt.date(1974, 8, 12), "F", dt.date(2012, 4, 15),
                                    "ZE184226B")
        self.assertEqual(line2, "L898902C36UTO7408122F1204159ZE184226B<<<<<10")

    def test_name_line_fills_to_44(self):
        line1, _ = identity.td3_mrz("CHEN", "MEI-LING", "312345678", "TWN",
                                    dt.date(1990, 1, 12), "F", dt.date(2030, 1, 1), "")
        self.assertEqual(line1, "P<TWNCHEN<<MEI<LING" + "<" * 25)

    def test_taiwan_ids(self):
        self.assertTrue(identity.taiwan_id_valid("A123456789"))
        self.assertFalse(identity.taiwan_id_valid("A123456788"))
        import numpy as np
        rng = np.random.default_rng(3)
        for _ in range(50):
            self.assertTrue(identity.taiwan_id_valid(identity.taiwan_id(rng, "F")))


class Output(unittest.TestCase):
    def run_cli(self, out, *extra):
        self.assertEqual(cli.main(["--out", out, "--kind", "mixed", "--count", "3", "--seed",
                                   "11", *extra]), 0)
        return [_load(os.path.join(out, f"{n}.json"))
                for n in ("passport_0000", "permit_0001", "idcard_0002")]

    def test_same_seed_same_bytes_and_degraded_keeps_the_truth(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b, \
                tempfile.TemporaryDirectory() as c:
            ra = self.run_cli(a, "--size", "600")
            rb = self.run_cli(b, "--size", "600")
            for x, y in zip(ra, rb):
                with open(os.path.join(a, x["image"]), "rb") as fa, \
                        open(os.path.join(b, y["image"]), "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())
            rc = self.run_cli(c, "--size", "600", "--degrade", "all")
            for clean, deg in zip(ra, rc):
                self.assertEqual(clean["fields"], deg["fields"])
                self.assertEqual(clean["mrz"], deg["mrz"])
                self.assertIn(deg["degradation"]["quarter_turns_cw"], (1, 2, 3))

    def test_truth_matches_the_page(self):
        with tempfile.TemporaryDirectory() as out:
            passport, permit, idcard = self.run_cli(out, "--size", "800")
            mrz = [ln["text"] for ln in passport["lines"] if ln["role"].startswith("mrz")]
            self.assertEqual(mrz, passport["mrz"])
            self.assertTrue(passport["mrz"][1].startswith(passport["fields"]["passport_number"]))
            roles = {ln["role"]: ln["text"] for ln in permit["lines"]}
            self.assertEqual(roles["chinese_name"], permit["fields"]["chinese_name"])
            self.assertEqual(roles["taibaozheng_number"], permit["fields"]["taibaozheng_number"])
            self.assertTrue(identity.taiwan_id_valid(idcard["fields"]["id_number"]))
            for rec in (passport, permit, idcard):
                for ln in rec["lines"]:
                    x0, y0, x1, y1 = ln["box"]
                    self.assertTrue(0 <= x0 < x1 <= rec["page"]["width"], ln)
                    self.assertTrue(0 <= y0 < y1 <= rec["page"]["height"], ln)

    def test_forced_quarter_turn_moves_the_page_corners(self):
        with tempfile.TemporaryDirectory() as out:
            cli.main(["--out", out, "--count", "1", "--size", "400", "--rotate", "90"])
            rec = _load(os.path.join(out, "passport_0000.json"))
            # Upright width becomes height; the page's top-left corner lands at the top right.
            self.assertEqual((rec["width"], rec["height"]),
                             (rec["page"]["height"], rec["page"]["width"]))
            self.assertEqual(rec["page"]["quad"][0], [rec["width"], 0.0])


class Realistic(unittest.TestCase):
    def test_scans_keep_the_real_zone_geometry_and_their_truth(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            for out in (a, b):
                self.assertEqual(cli.main(["--out", out, "--suite", "realistic", "--count", "1",
                                           "--first", "5", "--seed", "3"]), 0)
            rec = _load(os.path.join(a, "passport_scan_0005.json"))
            with open(os.path.join(a, rec["image"]), "rb") as fa, \
                    open(os.path.join(b, rec["image"]), "rb") as fb:
                self.assertEqual(fa.read(), fb.read())
            mrz = [ln for ln in rec["lines"] if ln["role"].startswith("mrz")]
            self.assertEqual([ln["text"] for ln in mrz], rec["mrz"])
            self.assertTrue(rec["mrz"][1].startswith(rec["fields"]["passport_number"]))
            # Baselines 5.6 to 6.2 mm apart on a 125 mm wide page.
            mm = rec["page"]["width"] / 125.0
            gap = (mrz[1]["box"][3] - mrz[0]["box"][3]) / mm
            self.assertTrue(5.3 <= gap <= 6.5, gap)
            self.assertEqual(rec["bench_kind"], "passport_scan")
            # The name drawn from the Taiwan lists is the one the zone spells.
            surname, given = rec["fields"]["english_name"].split(", ")
            self.assertEqual(rec["mrz"][0], identity.td3_mrz(
                surname, given, "0", "TWN", dt.date(2000, 1, 1), "F", dt.date(2000, 1, 1),
                "")[0])
            self.assertIn(rec["names"]["traditional"][0], [s[0] for s in identity.TAIWAN_SURNAMES])

    def test_taiwan_names_come_at_their_shares(self):
        import numpy as np
        rng = np.random.default_rng(5)
        names = [identity.make_name(rng, "wade-giles", taiwan_shares=True) for _ in range(4000)]
        share = sum(n["traditional"][0] == "吳" for n in names) / len(names)
        self.assertTrue(0.025 < share < 0.06, share)
        self.assertTrue(any("瑋" in n["traditional"] for n in names))


if __name__ == "__main__":
    unittest.main()
