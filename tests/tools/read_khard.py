"""Loads the cards of a vCard file into khard (Debian's address book for the terminal), one card
a file as its address books keep them, and prints what it lists: contacts, phones, addresses.
khard refuses the whole book when it cannot parse a card."""
import os
import re
import subprocess
import sys
import tempfile

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    cards = re.findall(r"BEGIN:VCARD\r\n.*?END:VCARD\r\n", f.read(), re.S)
with tempfile.TemporaryDirectory() as home:
    book = os.path.join(home, "book")
    os.mkdir(book)
    for i, card in enumerate(cards):
        with open(os.path.join(book, "%d.vcf" % i), "w", encoding="utf-8", newline="") as f:
            f.write(card)
    config = os.path.join(home, "khard.conf")
    with open(config, "w") as f:
        f.write("[addressbooks]\n[[book]]\npath = %s\n[general]\ndefault_action = list\n"
                "editor = vi\nmerge_editor = vimdiff\n" % book)
    print("cards", len(cards))
    for action in ("list", "phone", "postaddress"):
        out = subprocess.run(["khard", "-c", config, action, "--parsable"], check=True,
                             capture_output=True, text=True, env=dict(os.environ, HOME=home))
        for line in out.stdout.splitlines():
            print(action, line.replace("\t", "|"))
