#!/usr/bin/env python3
"""Writes Audacity's pluginsettings.cfg with the settings of the Virelune LV2 effect: every input
control port of the bundle's data at its default (Audacity keys them by port name, spaces as
underscores), with the given values in place of some.
usage: audacity-settings.py <pluginsettings.cfg> <dsp.ttl> NAME=VALUE..."""
import re
import sys

path, ttl = sys.argv[1], sys.argv[2]
ports = {}
for block in re.findall(r"\[\s*a lv2:InputPort , lv2:ControlPort ;(.*?)\n\t\]", open(ttl).read(), re.S):
    name = re.search(r'lv2:name "([^"]*)"', block)
    default = re.search(r"lv2:default ([-0-9.eE+]+)", block)
    if name and default:
        ports[name.group(1).replace(" ", "_")] = float(default.group(1))

if len(ports) < 46:
    print("FAIL: only %d input control ports in %s" % (len(ports), ttl))
    sys.exit(1)


def line(values):
    return " ".join('%s="%s"' % (k, ("%g" % values[k])) for k in sorted(values))


current = dict(ports)
for pair in sys.argv[3:]:
    name, value = pair.split("=", 1)
    if name not in current:
        print("FAIL: the effect has no control " + name)
        sys.exit(1)
    current[name] = float(value)

# The section of "Effect_LV2_Zelvane Audio_Virelune", base64 as Audacity names it.
key = "[pluginsettings/base64\\:RWZmZWN0X0xWMl9aZWx2YW5lIEF1ZGlvX1ZpcmVsdW5l"
with open(path, "w") as f:
    f.write("pluginsettingsversion=1.0\n[pluginsettings]\n")
    f.write(key + "]\n" + key + "/private]\n")
    f.write(key + "/private/FactoryDefaults]\nParameters=" + line(ports) + "\nInitialized=1\n")
    f.write(key + "/private/CurrentSettings]\nParameters=" + line(current) + "\n")
