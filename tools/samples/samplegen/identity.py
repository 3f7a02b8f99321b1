"""Made-up identities: names in Chinese and Latin letters, dates, document numbers, the TD3 MRZ.

Everything is drawn from a numpy Generator so that a seed gives the same person every time.
"""
import datetime as _dt

# (traditional, simplified, Wade-Giles as on Taiwan passports, Hanyu pinyin)
SURNAMES = [
    ("陳", "陈", "CHEN", "CHEN"), ("林", "林", "LIN", "LIN"), ("黃", "黄", "HUANG", "HUANG"),
    ("張", "张", "CHANG", "ZHANG"), ("李", "李", "LI", "LI"), ("王", "王", "WANG", "WANG"),
    ("吳", "吴", "WU", "WU"), ("劉", "刘", "LIU", "LIU"), ("蔡", "蔡", "TSAI", "CAI"),
    ("楊", "杨", "YANG", "YANG"), ("許", "许", "HSU", "XU"), ("鄭", "郑", "CHENG", "ZHENG"),
    ("謝", "谢", "HSIEH", "XIE"), ("郭", "郭", "KUO", "GUO"), ("洪", "洪", "HUNG", "HONG"),
    ("曾", "曾", "TSENG", "ZENG"), ("邱", "邱", "CHIU", "QIU"), ("廖", "廖", "LIAO", "LIAO"),
    ("賴", "赖", "LAI", "LAI"), ("周", "周", "CHOU", "ZHOU"), ("徐", "徐", "HSU", "XU"),
    ("蘇", "苏", "SU", "SU"), ("葉", "叶", "YEH", "YE"), ("莊", "庄", "CHUANG", "ZHUANG"),
    ("呂", "吕", "LU", "LU"), ("江", "江", "CHIANG", "JIANG"), ("何", "何", "HO", "HE"),
    ("蕭", "萧", "HSIAO", "XIAO"), ("羅", "罗", "LO", "LUO"), ("高", "高", "KAO", "GAO"),
    ("潘", "潘", "PAN", "PAN"), ("簡", "简", "CHIEN", "JIAN"), ("朱", "朱", "CHU", "ZHU"),
    ("鍾", "钟", "CHUNG", "ZHONG"), ("彭", "彭", "PENG", "PENG"), ("游", "游", "YU", "YOU"),
]

GIVEN = [
    ("美", "美", "MEI", "MEI"), ("玲", "玲", "LING", "LING"), ("志", "志", "CHIH", "ZHI"),
    ("明", "明", "MING", "MING"), ("家", "家", "CHIA", "JIA"), ("豪", "豪", "HAO", "HAO"),
    ("俊", "俊", "CHUN", "JUN"), ("宏", "宏", "HUNG", "HONG"), ("雅", "雅", "YA", "YA"),
    ("婷", "婷", "TING", "TING"), ("怡", "怡", "YI", "YI"), ("君", "君", "CHUN", "JUN"),
    ("建", "建", "CHIEN", "JIAN"), ("文", "文", "WEN", "WEN"), ("佳", "佳", "CHIA", "JIA"),
    ("慧", "慧", "HUI", "HUI"), ("淑", "淑", "SHU", "SHU"), ("芬", "芬", "FEN", "FEN"),
    ("偉", "伟", "WEI", "WEI"), ("欣", "欣", "HSIN", "XIN"), ("宜", "宜", "YI", "YI"),
    ("庭", "庭", "TING", "TING"), ("哲", "哲", "CHE", "ZHE"), ("瑋", "玮", "WEI", "WEI"),
    ("秀", "秀", "HSIU", "XIU"), ("英", "英", "YING", "YING"), ("麗", "丽", "LI", "LI"),
    ("珍", "珍", "CHEN", "ZHEN"), ("信", "信", "HSIN", "XIN"), ("安", "安", "AN", "AN"),
    ("德", "德", "TE", "DE"), ("翔", "翔", "HSIANG", "XIANG"), ("傑", "杰", "CHIEH", "JIE"),
    ("凱", "凯", "KAI", "KAI"), ("彥", "彦", "YEN", "YAN"), ("琪", "琪", "CHI", "QI"),
    ("柏", "柏", "PO", "BO"), ("承", "承", "CHENG", "CHENG"), ("恩", "恩", "EN", "EN"),
    ("宇", "宇", "YU", "YU"), ("子", "子", "TZU", "ZI"), ("嘉", "嘉", "CHIA", "JIA"),
    ("育", "育", "YU", "YU"), ("良", "良", "LIANG", "LIANG"), ("峰", "峰", "FENG", "FENG"),
    ("蓉", "蓉", "JUNG", "RONG"), ("瑜", "瑜", "YU", "YU"), ("仁", "仁", "JEN", "REN"),
]

# Words that the reading rules treat as labels: a made-up name never contains one.
RESERVED_WORDS = [
    "護照", "中華", "持照", "簽名", "签名", "國籍", "国籍", "外交", "管理", "機關", "机关", "出生",
    "效期", "發照", "发照", "身分", "編號", "编号", "代碼", "代码", "型式", "性别", "性別", "有效期",
    "签发", "簽發", "证件", "證件", "次数", "次數", "地点", "地點", "号码", "號碼", "台湾", "台灣",
    "居民", "通行", "人民", "出入境", "管理局", "共和国", "共和國",
]

# Issuing places of the permit (mainland provinces, simplified as printed on the card).
PROVINCES = ["广东", "福建", "北京", "上海", "浙江", "江苏", "广西", "云南", "四川", "湖南",
             "湖北", "山东", "河南", "河北", "海南", "天津", "重庆"]

MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]

# Letter codes of the Taiwan identity number.
_ID_LETTER = {
    "A": 10, "B": 11, "C": 12, "D": 13, "E": 14, "F": 15, "G": 16, "H": 17, "I": 34, "J": 18,
    "K": 19, "L": 20, "M": 21, "N": 22, "O": 35, "P": 23, "Q": 24, "R": 25, "S": 26, "T": 27,
    "U": 28, "V": 29, "W": 32, "X": 30, "Y": 31, "Z": 33,
}


def pick(rng, seq):
    return seq[int(rng.integers(len(seq)))]


def make_name(rng, style):
    """A person's name. style: "wade-giles" (hyphenated given name) or "pinyin" (run together)."""
    while True:
        sur = pick(rng, SURNAMES)
        n_given = 1 if rng.random() < 0.12 else 2
        given = [pick(rng, GIVEN) for _ in range(n_given)]
        trad = sur[0] + "".join(g[0] for g in given)
        simp = sur[1] + "".join(g[1] for g in given)
        if not any(w in trad or w in simp for w in RESERVED_WORDS):
            break
    if style == "wade-giles":
        given_latin = "-".join(g[2] for g in given)
        surname_latin = sur[2]
    else:
        given_latin = "".join(g[3] for g in given)
        surname_latin = sur[3]
    return {
        "traditional": trad,
        "simplified": simp,
        "surname": surname_latin,
        "given": given_latin,
        "latin": f"{surname_latin}, {given_latin}",
        "style": style,
    }


def make_date(rng, first_year, last_year):
    start = _dt.date(first_year, 1, 1).toordinal()
    end = _dt.date(last_year, 12, 31).toordinal()
    return _dt.date.fromordinal(int(rng.integers(start, end + 1)))


def add_years(d, years):
    try:
        return d.replace(year=d.year + years)
    except ValueError:  # 29 February
        return d.replace(year=d.year + years, day=28)


def slash_date(d):
    return f"{d.year:04d}/{d.month:02d}/{d.day:02d}"


def passport_date(d):
    return f"{d.day:02d} {MONTHS[d.month - 1]} {d.year:04d}"


def dotted_date(d):
    return f"{d.year:04d}.{d.month:02d}.{d.day:02d}"


def roc_date(d):
    return f"民國{d.year - 1911}年{d.month}月{d.day}日"


def taiwan_id(rng, sex):
    letter = pick(rng, "ABCDEFGHJKMNPQTUVXWZ")
    code = _ID_LETTER[letter]
    digits = [1 if sex == "M" else 2] + [int(rng.integers(10)) for _ in range(7)]
    weights = [8, 7, 6, 5, 4, 3, 2, 1]
    total = (code // 10) + (code % 10) * 9 + sum(d * w for d, w in zip(digits, weights))
    check = (10 - total % 10) % 10
    return letter + "".join(map(str, digits)) + str(check)


def taiwan_id_valid(text):
    if len(text) != 10 or text[0] not in _ID_LETTER or not text[1:].isdigit():
        return False
    code = _ID_LETTER[text[0]]
    weights = [8, 7, 6, 5, 4, 3, 2, 1, 1]
    total = (code // 10) + (code % 10) * 9 + sum(int(c) * w for c, w in zip(text[1:], weights))
    return total % 10 == 0


def mrz_value(c):
    if c.isdigit():
        return int(c)
    if "A" <= c <= "Z":
        return ord(c) - ord("A") + 10
    return 0


def check_digit(text):
    return str(sum(mrz_value(c) * (7, 3, 1)[i % 3] for i, c in enumerate(text)) % 10)


def mrz_name_part(text):
    return "".join(c if "A" <= c <= "Z" else "<" for c in text.upper())


def td3_mrz(surname, given, number, nationality, birth, sex, expiry, personal):
    """The two 44-character lines of a passport's machine-readable zone."""
    line1 = f"P<{nationality}{mrz_name_part(surname)}<<{mrz_name_part(given)}"
    line1 = (line1 + "<" * 44)[:44]
    num = (number + "<" * 9)[:9]
    yymmdd = lambda d: f"{d.year % 100:02d}{d.month:02d}{d.day:02d}"  # noqa: E731
    pers = (personal + "<" * 14)[:14]
    pers_check = "<" if set(pers) == {"<"} else check_digit(pers)
    line2 = (num + check_digit(num) + nationality + yymmdd(birth) + check_digit(yymmdd(birth)) +
             sex + yymmdd(expiry) + check_digit(yymmdd(expiry)) + pers + pers_check)
    composite = line2[0:10] + line2[13:20] + line2[21:43]
    line2 += check_digit(composite)
    assert len(line1) == 44 and len(line2) == 44
    return line1, line2


def passport_person(rng):
    sex = "M" if rng.random() < 0.5 else "F"
    name = make_name(rng, "wade-giles" if rng.random() < 0.8 else "pinyin")
    birth = make_date(rng, 1950, 2008)
    issue = make_date(rng, 2016, 2025)
    expiry = add_years(issue, 10) - _dt.timedelta(days=1) if rng.random() < 0.3 else add_years(issue, 10)
    number = str(int(rng.integers(3, 4))) + "".join(str(int(rng.integers(10))) for _ in range(8))
    pid = taiwan_id(rng, sex)
    line1, line2 = td3_mrz(name["surname"], name["given"], number, "TWN", birth, sex, expiry, pid)
    return {
        "name": name,
        "sex": sex,
        "birth": birth,
        "issue": issue,
        "expiry": expiry,
        "number": number,
        "id_number": pid,
        "place_of_birth": "TAIWAN",
        "nationality": "REPUBLIC OF CHINA",
        "mrz": [line1, line2],
    }


def permit_person(rng):
    sex = "M" if rng.random() < 0.5 else "F"
    name = make_name(rng, "pinyin" if rng.random() < 0.7 else "wade-giles")
    birth = make_date(rng, 1950, 2008)
    valid_from = make_date(rng, 2016, 2025)
    valid_until = add_years(valid_from, 5 if rng.random() < 0.3 else 10)
    while True:
        number = "".join(str(int(rng.integers(10))) for _ in range(8))
        if not number.startswith(("19", "20")):
            break
    return {
        "name": name,
        "sex": sex,
        "birth": birth,
        "valid_from": valid_from,
        "valid_until": valid_until,
        "number": number,
        "issue_count": f"{int(rng.integers(1, 13)):02d}",
        "issuing_place": pick(rng, PROVINCES),
    }


def idcard_person(rng):
    sex = "M" if rng.random() < 0.5 else "F"
    name = make_name(rng, "wade-giles")
    birth = make_date(rng, 1950, 2006)
    issue = make_date(rng, max(birth.year + 14, 2005), 2025)
    return {
        "name": name,
        "sex": sex,
        "birth": birth,
        "issue": issue,
        "id_number": taiwan_id(rng, sex),
        "issue_place": pick(rng, ["北市", "新北市", "桃市", "中市", "南市", "高市", "竹縣", "彰縣"]),
    }
