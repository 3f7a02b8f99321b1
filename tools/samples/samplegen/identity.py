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

# Names as Taiwan gives them, each with its share: surnames by their share of the population
# (household registration, in tenths of a percent, the hundred most frequent), given-name
# characters by their rough frequency in names. Ten of these surnames and 瑋 傑 彥 are
# characters the text models' dictionary lacks; 照 also ends labels of the page. The realistic
# set draws from these lists, the other sets from SURNAMES and GIVEN.
# (traditional, simplified, Wade-Giles, Hanyu pinyin, share)
TAIWAN_SURNAMES = [
    ("陳", "陈", "CHEN", "CHEN", 111), ("林", "林", "LIN", "LIN", 83),
    ("黃", "黄", "HUANG", "HUANG", 60), ("張", "张", "CHANG", "ZHANG", 53),
    ("李", "李", "LI", "LI", 51), ("王", "王", "WANG", "WANG", 41), ("吳", "吴", "WU", "WU", 40),
    ("劉", "刘", "LIU", "LIU", 32), ("蔡", "蔡", "TSAI", "CAI", 29),
    ("楊", "杨", "YANG", "YANG", 27), ("許", "许", "HSU", "XU", 23),
    ("鄭", "郑", "CHENG", "ZHENG", 19), ("謝", "谢", "HSIEH", "XIE", 18),
    ("郭", "郭", "KUO", "GUO", 15), ("洪", "洪", "HUNG", "HONG", 15),
    ("邱", "邱", "CHIU", "QIU", 15), ("曾", "曾", "TSENG", "ZENG", 15),
    ("廖", "廖", "LIAO", "LIAO", 13), ("賴", "赖", "LAI", "LAI", 13), ("徐", "徐", "HSU", "XU", 12),
    ("周", "周", "CHOU", "ZHOU", 12), ("葉", "叶", "YEH", "YE", 12), ("蘇", "苏", "SU", "SU", 11),
    ("莊", "庄", "CHUANG", "ZHUANG", 10), ("呂", "吕", "LU", "LU", 9),
    ("江", "江", "CHIANG", "JIANG", 9), ("何", "何", "HO", "HE", 8),
    ("蕭", "萧", "HSIAO", "XIAO", 7), ("羅", "罗", "LO", "LUO", 7), ("高", "高", "KAO", "GAO", 7),
    ("潘", "潘", "PAN", "PAN", 7), ("簡", "简", "CHIEN", "JIAN", 6), ("朱", "朱", "CHU", "ZHU", 6),
    ("鍾", "钟", "CHUNG", "ZHONG", 6), ("游", "游", "YU", "YOU", 6),
    ("彭", "彭", "PENG", "PENG", 6), ("詹", "詹", "CHAN", "ZHAN", 6), ("胡", "胡", "HU", "HU", 6),
    ("施", "施", "SHIH", "SHI", 5), ("沈", "沈", "SHEN", "SHEN", 5), ("余", "余", "YU", "YU", 5),
    ("盧", "卢", "LU", "LU", 5), ("梁", "梁", "LIANG", "LIANG", 5),
    ("趙", "赵", "CHAO", "ZHAO", 5), ("顏", "颜", "YEN", "YAN", 5), ("柯", "柯", "KO", "KE", 5),
    ("翁", "翁", "WENG", "WENG", 5), ("魏", "魏", "WEI", "WEI", 4), ("孫", "孙", "SUN", "SUN", 4),
    ("戴", "戴", "TAI", "DAI", 4), ("范", "范", "FAN", "FAN", 4), ("方", "方", "FANG", "FANG", 4),
    ("宋", "宋", "SUNG", "SONG", 4), ("鄧", "邓", "TENG", "DENG", 4), ("杜", "杜", "TU", "DU", 3),
    ("傅", "傅", "FU", "FU", 3), ("侯", "侯", "HOU", "HOU", 3), ("曹", "曹", "TSAO", "CAO", 3),
    ("薛", "薛", "HSUEH", "XUE", 3), ("丁", "丁", "TING", "DING", 3),
    ("卓", "卓", "CHO", "ZHUO", 3), ("阮", "阮", "JUAN", "RUAN", 2), ("馬", "马", "MA", "MA", 2),
    ("董", "董", "TUNG", "DONG", 2), ("溫", "温", "WEN", "WEN", 2),
    ("唐", "唐", "TANG", "TANG", 2), ("藍", "蓝", "LAN", "LAN", 2), ("石", "石", "SHIH", "SHI", 2),
    ("蔣", "蒋", "CHIANG", "JIANG", 2), ("古", "古", "KU", "GU", 2), ("紀", "纪", "CHI", "JI", 2),
    ("姚", "姚", "YAO", "YAO", 2), ("連", "连", "LIEN", "LIAN", 2),
    ("馮", "冯", "FENG", "FENG", 2), ("歐", "欧", "OU", "OU", 2),
    ("程", "程", "CHENG", "CHENG", 2), ("湯", "汤", "TANG", "TANG", 2),
    ("田", "田", "TIEN", "TIAN", 2), ("康", "康", "KANG", "KANG", 2),
    ("姜", "姜", "CHIANG", "JIANG", 2), ("白", "白", "PAI", "BAI", 2),
    ("汪", "汪", "WANG", "WANG", 2), ("鄒", "邹", "TSOU", "ZOU", 1), ("尤", "尤", "YU", "YOU", 1),
    ("巫", "巫", "WU", "WU", 1), ("鐘", "钟", "CHUNG", "ZHONG", 1), ("黎", "黎", "LI", "LI", 1),
    ("涂", "涂", "TU", "TU", 1), ("龔", "龚", "KUNG", "GONG", 1), ("嚴", "严", "YEN", "YAN", 1),
    ("韓", "韩", "HAN", "HAN", 1), ("袁", "袁", "YUAN", "YUAN", 1), ("金", "金", "CHIN", "JIN", 1),
    ("童", "童", "TUNG", "TONG", 1), ("陸", "陆", "LU", "LU", 1), ("夏", "夏", "HSIA", "XIA", 1),
    ("柳", "柳", "LIU", "LIU", 1), ("邵", "邵", "SHAO", "SHAO", 1),
    ("錢", "钱", "CHIEN", "QIAN", 1), ("譚", "谭", "TAN", "TAN", 1),
]

TAIWAN_GIVEN = [
    ("家", "家", "CHIA", "JIA", 30), ("宏", "宏", "HUNG", "HONG", 25),
    ("志", "志", "CHIH", "ZHI", 25), ("俊", "俊", "CHUN", "JUN", 22), ("美", "美", "MEI", "MEI", 22),
    ("文", "文", "WEN", "WEN", 20), ("明", "明", "MING", "MING", 20), ("怡", "怡", "YI", "YI", 20),
    ("雅", "雅", "YA", "YA", 20), ("佳", "佳", "CHIA", "JIA", 20), ("淑", "淑", "SHU", "SHU", 18),
    ("婷", "婷", "TING", "TING", 18), ("傑", "杰", "CHIEH", "JIE", 18),
    ("玲", "玲", "LING", "LING", 15), ("惠", "惠", "HUI", "HUI", 15), ("君", "君", "CHUN", "JUN", 15),
    ("建", "建", "CHIEN", "JIAN", 15), ("芳", "芳", "FANG", "FANG", 14),
    ("欣", "欣", "HSIN", "XIN", 14), ("偉", "伟", "WEI", "WEI", 14), ("宇", "宇", "YU", "YU", 14),
    ("瑋", "玮", "WEI", "WEI", 14), ("慧", "慧", "HUI", "HUI", 12), ("秀", "秀", "HSIU", "XIU", 12),
    ("宜", "宜", "YI", "YI", 12), ("庭", "庭", "TING", "TING", 12), ("冠", "冠", "KUAN", "GUAN", 12),
    ("哲", "哲", "CHE", "ZHE", 12), ("柏", "柏", "PO", "BO", 12), ("承", "承", "CHENG", "CHENG", 12),
    ("翔", "翔", "HSIANG", "XIANG", 12), ("豪", "豪", "HAO", "HAO", 12),
    ("彥", "彦", "YEN", "YAN", 12), ("廷", "廷", "TING", "TING", 12),
    ("雄", "雄", "HSIUNG", "XIONG", 10), ("珍", "珍", "CHEN", "ZHEN", 10),
    ("琪", "琪", "CHI", "QI", 10), ("凱", "凯", "KAI", "KAI", 10), ("信", "信", "HSIN", "XIN", 10),
    ("維", "维", "WEI", "WEI", 10), ("華", "华", "HUA", "HUA", 10), ("育", "育", "YU", "YU", 8),
    ("仁", "仁", "JEN", "REN", 8), ("榮", "荣", "JUNG", "RONG", 8), ("嘉", "嘉", "CHIA", "JIA", 8),
    ("英", "英", "YING", "YING", 8), ("麗", "丽", "LI", "LI", 8), ("涵", "涵", "HAN", "HAN", 8),
    ("萱", "萱", "HSUAN", "XUAN", 8), ("儀", "仪", "YI", "YI", 8), ("照", "照", "CHAO", "ZHAO", 6),
    ("良", "良", "LIANG", "LIANG", 6), ("德", "德", "TE", "DE", 6), ("如", "如", "JU", "RU", 6),
    ("筱", "筱", "HSIAO", "XIAO", 6), ("瑜", "瑜", "YU", "YU", 6), ("子", "子", "TZU", "ZI", 6),
    ("安", "安", "AN", "AN", 6), ("恩", "恩", "EN", "EN", 6), ("正", "正", "CHENG", "ZHENG", 6),
    ("成", "成", "CHENG", "CHENG", 6), ("靜", "静", "CHING", "JING", 6),
    ("峰", "峰", "FENG", "FENG", 5), ("雯", "雯", "WEN", "WEN", 5), ("萍", "萍", "PING", "PING", 5),
    ("蓉", "蓉", "JUNG", "RONG", 5),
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


def pick_weighted(rng, seq):
    """An entry of seq, whose last item is its share."""
    total = sum(e[-1] for e in seq)
    at = int(rng.integers(total))
    for e in seq:
        at -= e[-1]
        if at < 0:
            return e
    raise AssertionError("shares exhausted")


def make_name(rng, style, taiwan_shares=False):
    """A person's name. style: "wade-giles" (hyphenated given name) or "pinyin" (run together).
    taiwan_shares: drawn from the Taiwan lists at their shares, else evenly from the short ones."""
    if taiwan_shares:
        surnames, given_chars, draw = TAIWAN_SURNAMES, TAIWAN_GIVEN, pick_weighted
    else:
        surnames, given_chars, draw = SURNAMES, GIVEN, pick
    while True:
        sur = draw(rng, surnames)
        n_given = 1 if rng.random() < 0.12 else 2
        given = [draw(rng, given_chars) for _ in range(n_given)]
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


def _taiwan_name(name_rng, drawn):
    """The name from the Taiwan lists in the style of `drawn`, when name_rng is given."""
    return drawn if name_rng is None else make_name(name_rng, drawn["style"], taiwan_shares=True)


def passport_person(rng, name_rng=None):
    """name_rng: draw the name from the Taiwan lists with this generator instead; every other
    value stays what rng alone gives."""
    sex = "M" if rng.random() < 0.5 else "F"
    name = _taiwan_name(name_rng, make_name(rng, "wade-giles" if rng.random() < 0.8 else "pinyin"))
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


def permit_person(rng, name_rng=None):
    sex = "M" if rng.random() < 0.5 else "F"
    name = _taiwan_name(name_rng, make_name(rng, "pinyin" if rng.random() < 0.7 else "wade-giles"))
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
