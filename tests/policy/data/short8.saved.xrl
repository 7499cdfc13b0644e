{
    "blacklist": [
        {
            "description": "channels ignored",
            "values": [
                "08"
            ]
        }
    ],
    "channelCount": 8,
    "whitelist": [
        {
            "channels": [
                false,
                false,
                false,
                false,
                false,
                false,
                true,
                true
            ],
            "description": "ch7-8",
            "values": [
                "03 with a long class text",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        },
        {
            "channels": [
                true
            ],
            "description": "short",
            "values": [
                "04"
            ]
        }
    ]
}
