{
    "blacklist": [
        {
            "description": "black 0",
            "values": [
                "08",
                "*",
                "*",
                "*",
                "*",
                "*",
                ""
            ]
        },
        {
            "description": "black 1",
            "values": [
                "09",
                "*",
                "*",
                "*",
                "*",
                "*",
                ""
            ]
        },
        {
            "description": "black 2",
            "values": [
                "0a",
                "*",
                "*",
                "*",
                "*",
                "*",
                ""
            ]
        },
        {
            "description": "black 3",
            "values": [
                "0b",
                "*",
                "*",
                "*",
                "*",
                "*",
                ""
            ]
        },
        {
            "description": "black 4",
            "values": [
                "0c",
                "*",
                "*",
                "*",
                "*",
                "*",
                ""
            ]
        }
    ],
    "channelCount": 8,
    "whitelist": [
        {
            "channels": [
                true,
                false,
                false,
                false,
                false,
                false,
                false,
                false
            ],
            "description": "white 0",
            "values": [
                "03",
                "01",
                "00",
                "0400",
                "0000",
                "*",
                "SN0"
            ]
        },
        {
            "channels": [
                true,
                true,
                false,
                false,
                false,
                false,
                false,
                false
            ],
            "description": "white 1",
            "values": [
                "03",
                "01",
                "01",
                "0401",
                "0007",
                "*",
                "SN1"
            ]
        },
        {
            "channels": [
                false,
                true,
                true,
                false,
                false,
                false,
                false,
                false
            ],
            "description": "white 2",
            "values": [
                "03",
                "01",
                "02",
                "0402",
                "000e",
                "*",
                "SN2"
            ]
        },
        {
            "channels": [
                true,
                true,
                false,
                true,
                false,
                false,
                false,
                false
            ],
            "description": "white 3",
            "values": [
                "03",
                "01",
                "00",
                "0403",
                "0015",
                "*",
                "SN3"
            ]
        },
        {
            "channels": [
                false,
                false,
                true,
                false,
                true,
                false,
                false,
                false
            ],
            "description": "white 4",
            "values": [
                "03",
                "01",
                "01",
                "0404",
                "001c",
                "*",
                "SN4"
            ]
        }
    ]
}
