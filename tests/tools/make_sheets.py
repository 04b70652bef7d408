"""Writes the workbooks the import tests read, the way offices' spreadsheet programs save them:
office.xlsx by openpyxl (cell types as a user's typing leaves them: ZIP codes and phone numbers
as numbers, TRUE/FALSE as booleans, a date), office.ods as LibreOffice writes one (a fixed
content.xml in a ZIP with its mimetype first), and a few damaged or hostile files.

usage: make_sheets.py DIR"""
import datetime
import os
import sys
import zipfile

import openpyxl

out = sys.argv[1]
HEADER = ["Product", "Vendor Name", "Contact", "Phone", "Fax", "Zip Code", "Time Zone",
          "Catalog", "Samples", "Established", "Notes"]
# Row 2 on; None is an empty cell, a row of None an empty row.
ROWS = [
    ["Pens", "Acme Pens", "Ann Lee", "(614) 555-0111 x204", None, 2110, "Eastern", True, False,
     datetime.date(1998, 3, 1), "two\nlines"],
    ["Mugs", "Bay Mugs", "Bob Jones", 6145550112, "(614) 555-0113", "1234-5678", "PT", "Yes", 1,
     1987, None],
    ["Caps", "Cap Co", "Cy Ames", "614-555-0114 ext. 12", None, 501, "Hawaii", "No", 0, None,
     None],
    [None] * 11,
    ["Shirts", "Tee Town", "Di Roe", "+1 614 555 0115", None, "43004", "CST", "N", "Y", None,
     "Rush orders"],
]

book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Suppliers"
sheet.append(HEADER)
for row in ROWS:
    sheet.append(row)
sheet["J2"].number_format = "m/d/yyyy"
book.create_sheet("Other").append(["Product", "Vendor"])
book["Other"].append(["Bags", "Bag Barn"])
book.save(os.path.join(out, "office.xlsx"))

# The same rows as LibreOffice Calc writes them.
def ods_cell(v):
    if v is None:
        return '<table:table-cell/>'
    if isinstance(v, bool):
        return ('<table:table-cell office:value-type="boolean" office:boolean-value="%s">'
                '<text:p>%s</text:p></table:table-cell>' % (str(v).lower(), str(v).upper()))
    if isinstance(v, datetime.date):
        return ('<table:table-cell office:value-type="date" office:date-value="%s">'
                '<text:p>%s</text:p></table:table-cell>' % (v.isoformat(), v.strftime("%m/%d/%y")))
    if isinstance(v, int):
        return ('<table:table-cell office:value-type="float" office:value="%d">'
                '<text:p>%d</text:p></table:table-cell>' % (v, v))
    paragraphs = "".join("<text:p>%s</text:p>" % p.replace("&", "&amp;").replace("<", "&lt;")
                         for p in v.split("\n"))
    return '<table:table-cell office:value-type="string">%s</table:table-cell>' % paragraphs

def ods_row(values):
    if all(v is None for v in values):
        return '<table:table-row><table:table-cell table:number-columns-repeated="1024"/></table:table-row>'
    return "<table:table-row>%s<table:table-cell table:number-columns-repeated=\"1013\"/></table:table-row>" % "".join(ods_cell(v) for v in values)

CONTENT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">
<office:body><office:spreadsheet>
<table:table table:name="Suppliers"><table:table-column table:number-columns-repeated="1024"/>
%s
<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
<table:table table:name="Other"><table:table-row>%s</table:table-row><table:table-row>%s</table:table-row></table:table>
</office:spreadsheet></office:body></office:document-content>
""" % ("\n".join(ods_row(r) for r in [HEADER] + ROWS),
       ods_cell("Product") + ods_cell("Vendor"), ods_cell("Bags") + ods_cell("Bag Barn"))

def write_ods(name, content):
    with zipfile.ZipFile(os.path.join(out, name), "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", '<?xml version="1.0"?><manifest:manifest '
                   'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"/>')

write_ods("office.ods", CONTENT)
# Equal rows one after another, as LibreOffice writes them: one row repeated.
write_ods("repeated.ods", CONTENT.replace(
    '<table:table-row>%s</table:table-row></table:table>' % (ods_cell("Bags") + ods_cell("Bag Barn")),
    '<table:table-row table:number-rows-repeated="2">%s</table:table-row>'
    '<table:table-row>%s</table:table-row></table:table>'
    % (ods_cell("Bags") + ods_cell("Bag Barn"), ods_cell("Hats") + ods_cell("Hat Hut"))))
# A cell repeated past any sheet's width.
write_ods("wide.ods", CONTENT.replace('<table:table-cell table:number-columns-repeated="1013"/>',
                                      '<table:table-cell table:number-columns-repeated="2000000000" '
                                      'office:value-type="string"><text:p>x</text:p></table:table-cell>', 1))
# An entity the reader must not expand from outside.
write_ods("entity.ods", CONTENT.replace('<?xml version="1.0" encoding="UTF-8"?>',
                                        '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>')
          .replace("<text:p>Pens</text:p>", "<text:p>&x;Pens</text:p>"))

# A workbook cut short, and one whose shared strings unpack to more
# than the tests let them (4 MiB).
data = open(os.path.join(out, "office.xlsx"), "rb").read()
open(os.path.join(out, "cut.xlsx"), "wb").write(data[: len(data) * 2 // 3])
def with_strings(name, block):
    with zipfile.ZipFile(os.path.join(out, "office.xlsx")) as src, \
            zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            if item.filename != "xl/sharedStrings.xml":
                dst.writestr(item, src.read(item.filename))
        with dst.open("xl/sharedStrings.xml", "w") as f:
            f.write(b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">')
            for _ in range(64):
                f.write(block)
            f.write(b"</sst>")
# Bytes that unpack to much and are held as little (a phonetic guide), and strings held as many.
with_strings("bomb.xlsx", b"<si><t>x</t><rPh><t>" + b"y" * 65536 + b"</t></rPh></si>")
with_strings("many.xlsx", b"<si><t>x</t></si>" * 4096)
# The same workbook with its strings shared, as Excel saves them: one of them in two runs of rich
# text, one with a phonetic guide that is no part of its value.
import re
with zipfile.ZipFile(os.path.join(out, "office.xlsx")) as src, \
        zipfile.ZipFile(os.path.join(out, "shared.xlsx"), "w", zipfile.ZIP_DEFLATED) as dst:
    strings = []
    def share(m):
        strings.append(m.group(2))
        return '<c r="%s" t="s"><v>%d</v></c>' % (m.group(1), len(strings) - 1)
    for item in src.infolist():
        body = src.read(item.filename)
        if item.filename == "xl/worksheets/sheet1.xml":
            body = re.sub(r'<c r="([A-Z]+[0-9]+)" t="inlineStr"><is><t>(.*?)</t></is></c>', share,
                          body.decode(), flags=re.S).encode()
        if item.filename == "xl/_rels/workbook.xml.rels":
            body = body.replace(b"</Relationships>", b'<Relationship Id="rId99" '
                                b'Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                                b'relationships/sharedStrings" Target="sharedStrings.xml"/>'
                                b"</Relationships>")
        dst.writestr(item, body)
    def si(i, t):
        if t == "Acme Pens":
            return '<si><r><rPr><b/></rPr><t>Acme</t></r><r><t xml:space="preserve"> Pens</t></r></si>'
        if t == "Bay Mugs":
            return '<si><t>Bay Mugs</t><rPh sb="0" eb="3"><t>BEI</t></rPh></si>'
        return "<si><t>%s</t></si>" % t
    dst.writestr("xl/sharedStrings.xml",
                 '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">%s</sst>'
                 % "".join(si(i, t) for i, t in enumerate(strings)))
# A ZIP that is no workbook.
with zipfile.ZipFile(os.path.join(out, "other.zip"), "w") as z:
    z.writestr("readme.txt", "hello")
