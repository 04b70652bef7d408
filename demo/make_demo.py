#!/usr/bin/env python3
"""Writes demo.csv: invented vendors of promotional products, several products each.

Every name, person, street and telephone number here is made up (telephone numbers use the
555-01xx range kept for fiction). Run from this directory: ./make_demo.py > demo.csv
"""
import csv
import random
import sys

random.seed(1987)

FIRST = ["Quarrow", "Tindle", "Maplewick", "Brisco", "Vantreel", "Ossley", "Hollin", "Pemberdale",
         "Crestow", "Yarrowby", "Fennick", "Larkmoor", "Dunmarrow", "Elsworthy", "Greywick",
         "Harrowgate", "Ivenhall", "Juniper Row", "Kestrelby", "Lomax", "Mirefield", "Nettlecombe",
         "Orrin", "Plumtree", "Quillon", "Rookhaven", "Saltmarsh", "Thistlewood", "Umberly",
         "Vellacott", "Wrenfield", "Zellington", "Ashcombe", "Bramblecote", "Corvane",
         "Driftmoor", "Emberlin", "Foxhollow", "Gildermoor", "Hazelrigg"]
SECOND = ["Promotions", "Ad Specialties", "Imprint Co.", "Logo Works", "Incentives",
          "Novelty Supply", "Premiums", "Marketing Goods", "Keepsakes", "Printwear"]
PRODUCTS = {
    "WRITING": ["Ballpoint Pens", "Gel Pens", "Mechanical Pencils", "Highlighters", "Stylus Pens"],
    "DRINKWARE": ["Ceramic Mugs", "Travel Tumblers", "Water Bottles", "Sports Bottles",
                  "Shot Glasses"],
    "APPAREL": ["Embroidered Caps", "T-Shirts", "Polo Shirts", "Windbreakers", "Aprons"],
    "BAGS": ["Tote Bags", "Drawstring Packs", "Briefcases", "Cooler Bags", "Duffel Bags"],
    "DESK": ["Mouse Pads", "Calendars", "Sticky Notes", "Desk Clocks", "Paperweights"],
    "NOVELTY": ["Stress Balls", "Yo-Yos", "Key Tags", "Magnets", "Lapel Pins"],
    "OUTDOOR": ["Golf Tees", "Umbrellas", "Flying Discs", "Sunglasses", "Seat Cushions"],
}
PLACES = {
    "E": [("Albany", "NY", "122"), ("Hartford", "CT", "061"), ("Raleigh", "NC", "276"),
          ("Columbus", "OH", "432"), ("Tampa", "FL", "336"), ("Pittsburgh", "PA", "152")],
    "C": [("Chicago", "IL", "606"), ("Omaha", "NE", "681"), ("Dallas", "TX", "752"),
          ("Madison", "WI", "537"), ("Memphis", "TN", "381"), ("Wichita", "KS", "672")],
    "M": [("Denver", "CO", "802"), ("Boise", "ID", "837"), ("Billings", "MT", "591"),
          ("Albuquerque", "NM", "871"), ("Provo", "UT", "846")],
    "P": [("Portland", "OR", "972"), ("Fresno", "CA", "937"), ("Tacoma", "WA", "984"),
          ("Reno", "NV", "895"), ("San Jose", "CA", "951")],
}
AREA = {"E": ["518", "860", "919", "614", "813", "412"], "C": ["312", "402", "214", "608"],
        "M": ["303", "208", "406", "505"], "P": ["503", "559", "253", "775"]}
STREETS = ["Larkspur Ave", "Quarry Rd", "Old Mill Ln", "Industrial Pkwy", "Commerce Dr",
           "Harbor St", "Foundry Way", "Orchard Blvd", "Canal St", "Meridian Ct"]
PEOPLE_FIRST = ["Dana", "Morgan", "Avery", "Jordan", "Casey", "Riley", "Quinn", "Harper",
                "Rowan", "Emery", "Sidney", "Blair", "Reese", "Parker", "Sawyer", "Marlo"]
PEOPLE_LAST = ["Whitlow", "Pennick", "Graydon", "Ashby", "Tolliver", "Marchetti", "Okafor",
               "Lindqvist", "Delacroix", "Brannigan", "Castellan", "Fairweather", "Nakamura"]
CLASSES = ["A", "AA", "AAA", "B", "BB", "C"]
NOTES = [
    "Ships in plain cartons.", "Rush service on request.", "Minimum order 250 pieces.",
    "Prices include one-colour imprint.", "Ask about the spring catalog.",
    "Samples free for new accounts.", "Setup charge waived on reorders.",
]
PAGES = [
    "Met their rep at the regional show.\n"
    "Good quality, fair prices; proofs come back within a day.\n"
    "\n"
    "Reorder discount: 5% after the third order.",
    "Account opened last year.\n"
    "Credit terms: net 30.\n"
    "Contact prefers calls before noon, their time.",
    "Imprint area is small on the slim models - check the art first.\n"
    "Second shift handles rush jobs.\n"
    "\n"
    "Holiday shutdown: last week of the year.\n"
    "Freight: ground only to Alaska and Hawaii.",
]

rows = []
used = set()
vendors = []
while len(vendors) < 60:
    name = f"{random.choice(FIRST)} {random.choice(SECOND)}"
    if name not in used:
        used.add(name)
        vendors.append(name)

for v, vendor in enumerate(vendors):
    tz = "ECMP"[v % 4]
    city, state, zip3 = random.choice(PLACES[tz])
    area = random.choice(AREA[tz])
    contact = f"{random.choice(PEOPLE_FIRST)} {random.choice(PEOPLE_LAST)}"
    base = {
        "VENDOR": vendor,
        "CONTACT": contact[:15],
        "VOICE": f"({area}) 555-01{v % 100:02d}",
        "FAX": f"({area}) 555-01{(v + 50) % 100:02d}" if v % 3 else "",
        "TOLL": f"(800) 555-01{(v * 7) % 100:02d}" if v % 4 != 3 else "",
        "ADD_1": f"{random.randint(100, 9800)} {random.choice(STREETS)}",
        "ADD_2": f"Suite {random.randint(1, 40) * 10}" if v % 5 == 0 else "",
        "CITY": city,
        "STATE": state,
        "ZIP": f"{zip3}{random.randint(0, 99):02d}-{random.randint(0, 9999):04d}",
        "TIME_ZON": tz,
        "ESTABLIS": str(random.randint(1948, 1991)),
        "EXTENSIO": str(random.randint(100, 499)) if v % 2 else "",
        "FEDID": f"{random.randint(10, 99)}-{random.randint(1000000, 9999999)}",
        "CATALOG": random.choice("YYN"),
        "SAMPLES": random.choice("YN"),
    }
    line = random.choice(sorted(PRODUCTS))
    for p, product in enumerate(random.sample(PRODUCTS[line], 2 + v % 3)
                                + ([random.choice(PRODUCTS["NOVELTY"])] if v % 6 == 0 else [])):
        row = dict(base)
        row["PRODUCT"] = product
        row["LINE"] = line if product in PRODUCTS[line] else "NOVELTY"
        row["CLASS"] = random.choice(CLASSES)
        row["PROD_TIM"] = f"{random.choice([3, 5, 7, 10, 14])} DAYS"
        row["NOTE"] = random.choice(NOTES) if (v + p) % 3 == 0 else ""
        row["COMMENTS"] = PAGES[(v + p) % len(PAGES)] if (v * 5 + p) % 17 == 0 else ""
        rows.append(row)

fields = ["PRODUCT", "CLASS", "LINE", "VENDOR", "CONTACT", "VOICE", "FAX", "TOLL", "ADD_1",
          "ADD_2", "CITY", "STATE", "ZIP", "TIME_ZON", "PROD_TIM", "ESTABLIS", "EXTENSIO",
          "FEDID", "CATALOG", "SAMPLES", "NOTE", "COMMENTS"]
out = csv.DictWriter(sys.stdout, fieldnames=fields, lineterminator="\r\n")
out.writeheader()
out.writerows(rows)
