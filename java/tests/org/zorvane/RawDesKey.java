package org.zorvane;

import javax.crypto.SecretKey;

/** A raw 8-byte DES key block for javax.crypto's DES cipher, the oracle of the tests and the benchmark. */
final class RawDesKey implements SecretKey {
    private static final long serialVersionUID = 1L;
    private final byte[] block;

    RawDesKey(byte[] block) {
        this.block = block.clone();
    }

    @Override
    public String getAlgorithm() {
        return "DES";
    }

    @Override
    public String getFormat() {
        return "RAW";
    }

    @Override
    public byte[] getEncoded() {
        return block.clone();
    }
}
