#!/usr/bin/env python3
"""Prints a JSON summary of a .docx package: every XML part parsed, styles, numbering,
properties, the section and the paragraphs. Fails when the package or a part is broken."""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
NS = {
    "w": W[1:-1],
    "cp": "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
    "dc": "http://purl.org/dc/elements/1.1/",
    "cu": "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties",
    "vt": "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
}


def attr(el, path, name="val"):
    if el is None:
        return None
    found = el.find(path, NS)
    return None if found is None else found.get(W + name)


def run_props(el):
    if el is None:
        return {}
    bold = el.find("w:b", NS)
    return {
        "font": attr(el, "w:rFonts", "ascii"),
        "size": attr(el, "w:sz"),
        "bold": None if bold is None else bold.get(W + "val", "true"),
        "color": attr(el, "w:color"),
    }


def para_spacing(el):
    return {"before": attr(el, "w:spacing", "before"), "after": attr(el, "w:spacing", "after")}


def main(path):
    with zipfile.ZipFile(path) as package:
        parts = {}
        for name in package.namelist():
            if name.endswith(".xml") or name.endswith(".rels"):
                parts[name] = ET.fromstring(package.read(name))
    styles = {}
    for style in parts["word/styles.xml"].findall("w:style", NS):
        styles[style.get(W + "styleId")] = {
            "type": style.get(W + "type"),
            "name": attr(style, "w:name"),
            "quickFormat": style.find("w:qFormat", NS) is not None,
            **run_props(style.find("w:rPr", NS)),
            **para_spacing(style.find("w:pPr", NS)),
        }
    defaults = run_props(parts["word/styles.xml"].find("w:docDefaults/w:rPrDefault/w:rPr", NS))
    numbering = parts["word/numbering.xml"]
    abstract = {a.get(W + "abstractNumId"): a for a in numbering.findall("w:abstractNum", NS)}
    nums = {}
    for num in numbering.findall("w:num", NS):
        levels = []
        for lvl in abstract[attr(num, "w:abstractNumId")].findall("w:lvl", NS):
            levels.append({
                "ilvl": lvl.get(W + "ilvl"),
                "format": attr(lvl, "w:numFmt"),
                "text": attr(lvl, "w:lvlText"),
                "jc": attr(lvl, "w:lvlJc"),
                "left": attr(lvl, "w:pPr/w:ind", "left"),
                "hanging": attr(lvl, "w:pPr/w:ind", "hanging"),
            })
        nums[num.get(W + "numId")] = levels
    core = parts["docProps/core.xml"]
    custom = parts.get("docProps/custom.xml")
    body = parts["word/document.xml"].find("w:body", NS)
    paragraphs = []
    for p in body.findall("w:p", NS):
        ppr = p.find("w:pPr", NS)
        runs = []
        for r in p.findall("w:r", NS):
            text = ""
            for child in r:
                tag = child.tag.replace(W, "")
                text += {"t": child.text or "", "br": "\n", "tab": "\t"}.get(tag, "")
            bold = r.find("w:rPr/w:b", NS)
            runs.append({"text": text, "bold": bold is not None and bold.get(W + "val", "true") != "false"})
        paragraphs.append({
            "style": attr(ppr, "w:pStyle"),
            "pageBreakBefore": ppr is not None and ppr.find("w:pageBreakBefore", NS) is not None,
            "numId": attr(ppr, "w:numPr/w:numId"),
            "ilvl": attr(ppr, "w:numPr/w:ilvl"),
            **para_spacing(ppr),
            "runs": runs,
        })
    sect = body.find("w:sectPr", NS)
    margins = sect.find("w:pgMar", NS)
    print(json.dumps({
        "parts": sorted(parts),
        "styles": styles,
        "defaults": defaults,
        "numbering": nums,
        "core": {
            "creator": core.findtext("dc:creator", None, NS),
            "description": core.findtext("dc:description", None, NS),
            "keywords": core.findtext("cp:keywords", None, NS),
        },
        "custom": [] if custom is None else [
            {"name": p.get("name"), "value": p.findtext("vt:lpwstr", None, NS)} for p in custom.findall("cu:property", NS)
        ],
        "page": {k: sect.find("w:pgSz", NS).get(W + k) for k in ("w", "h")},
        "margins": {k: margins.get(W + k) for k in ("top", "right", "bottom", "left", "header", "footer", "gutter")},
        "paragraphs": paragraphs,
    }, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
