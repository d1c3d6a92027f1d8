# Decodes the .relr.dyn section of an ELF file (ELF gABI DT_RELR: an even
# word is an address, an odd word a bitmap of the following words) and
# prints the places it relocates, in hex, on one line.
import sys
from elftools.elf.elffile import ELFFile
with open(sys.argv[1],'rb') as f:
    e=ELFFile(f)
    s=e.get_section_by_name('.relr.dyn')
    w=8 if e.elfclass==64 else 4
    data=s.data(); words=[int.from_bytes(data[i:i+w],'little') for i in range(0,len(data),w)]
    out=[]; base=None
    for x in words:
        if x&1==0:
            out.append(x); base=x+w
        else:
            b=x>>1; i=0
            while b:
                if b&1: out.append(base+i*w)
                b>>=1; i+=1
            base+=(w*8-1)*w
    print(' '.join(hex(a) for a in out))
