"""Prints the rows of a CSV file as Python's csv module reads it, one JSON list a line."""
import csv
import json
import sys

with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    for row in csv.reader(f):
        print(json.dumps(row, ensure_ascii=False))
